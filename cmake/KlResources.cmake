# PE32 resource-only DLLs from .rc sources with LLVM's resource tools
# (kl_add_resource_dll), and the path of llvm-readobj for tests (KL_LLVM_READOBJ).

find_program(KL_LLVM_RC NAMES llvm-rc llvm-rc-14 PATHS /usr/lib/llvm-14/bin)
find_program(KL_LLVM_CVTRES NAMES llvm-cvtres llvm-cvtres-14 PATHS /usr/lib/llvm-14/bin)
find_program(KL_LLD_LINK NAMES lld-link lld-link-14 PATHS /usr/lib/llvm-14/bin)
# An independent reader of the DLLs' resource trees: llvm-readobj --coff-resources.
find_program(KL_LLVM_READOBJ NAMES llvm-readobj llvm-readobj-14 PATHS /usr/lib/llvm-14/bin)

# kl_add_resource_dll(<target> RC <file.rc> OUTPUT <path/of/out.dll>
#                     [INCLUDE_DIRS dirs...] [DEPENDS files-or-targets...])
# Compiles the .rc (llvm-rc), turns the .res into an x86 COFF object (llvm-cvtres)
# and links a resource-only PE32 DLL without entry point or libraries (lld-link).
# The .rc's own folder and INCLUDE_DIRS are searched for #include files and for the
# files that resources name. The DLL is rebuilt when the .rc or any of DEPENDS
# changes (list here every file the .rc includes or names). <target> is a custom
# target that is built by default.
function(kl_add_resource_dll target)
  cmake_parse_arguments(A "" "RC;OUTPUT" "INCLUDE_DIRS;DEPENDS" ${ARGN})
  if(NOT A_RC OR NOT A_OUTPUT)
    message(FATAL_ERROR "kl_add_resource_dll(${target}): RC and OUTPUT are required")
  endif()
  if(NOT KL_LLVM_RC OR NOT KL_LLVM_CVTRES OR NOT KL_LLD_LINK)
    message(FATAL_ERROR "kl_add_resource_dll: llvm-rc, llvm-cvtres and lld-link are needed (LLVM 14 tools)")
  endif()
  get_filename_component(rc ${A_RC} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
  get_filename_component(out ${A_OUTPUT} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_BINARY_DIR})
  get_filename_component(rcdir ${rc} DIRECTORY)
  get_filename_component(outdir ${out} DIRECTORY)
  set(work ${CMAKE_CURRENT_BINARY_DIR}/${target}.resdir)
  set(res ${work}/${target}.res)
  set(obj ${work}/${target}.obj)

  set(incs /I ${rcdir})
  foreach(dir ${A_INCLUDE_DIRS})
    get_filename_component(absdir ${dir} ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
    list(APPEND incs /I ${absdir})
  endforeach()

  # "--" ends llvm-rc's options: an absolute input path such as /check/x.rc would
  # otherwise be read as its /C option.
  # The import library lld-link writes for every DLL stays in the work folder.
  add_custom_command(
    OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${work} ${outdir}
    COMMAND ${KL_LLVM_RC} /FO ${res} ${incs} -- ${rc}
    COMMAND ${KL_LLVM_CVTRES} /machine:x86 /out:${obj} ${res}
    COMMAND ${KL_LLD_LINK} /dll /noentry /machine:x86 /nodefaultlib /Brepro
            /implib:${work}/${target}.lib /out:${out} ${obj}
    DEPENDS ${rc} ${A_DEPENDS}
    WORKING_DIRECTORY ${rcdir}
    COMMENT "Resource DLL ${out}"
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS ${out})
endfunction()
