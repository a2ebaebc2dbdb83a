# Checks the dynamic imports of one module (cmake -P, from the test
# ModuleImports.<module>). No module may import what raises a C++ exception. With
# KERNEL=ON, every undefined symbol that the platform library defines must belong to
# its kernel-mode side: Eng* services and the engine objects' own functions
# (BRUSHOBJ_, CLIPOBJ_, FONTOBJ_, PATHOBJ_, STROBJ_, XFORMOBJ_, XLATEOBJ_, FLOATOBJ_,
# HT_); symbols from elsewhere (the C and C++ run-time, the sanitizers) pass.
# Variables: NM, MODULE, PLATFORM, KERNEL.
foreach(v NM MODULE PLATFORM KERNEL)
  if(NOT DEFINED ${v})
    message(FATAL_ERROR "KlKernelImports: ${v} not set")
  endif()
endforeach()

function(kl_dynamic_symbols file mode out)
  execute_process(COMMAND ${NM} -D ${mode} ${file} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "nm ${mode} ${file} failed: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names)
  foreach(line ${lines})
    # "<address> T name" or "U name"; versioned names carry "@...".
    if(line MATCHES "([A-Za-z]) ([^ @]+)(@.*)?$")
      list(APPEND names "${CMAKE_MATCH_1}:${CMAKE_MATCH_2}")
    endif()
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

kl_dynamic_symbols(${PLATFORM} --defined-only platform_defined)
set(platform_names)
foreach(entry ${platform_defined})
  string(REGEX REPLACE "^[A-Za-z]:" "" name "${entry}")
  list(APPEND platform_names ${name})
endforeach()

kl_dynamic_symbols(${MODULE} --undefined-only imports)

# What throws: the C++ run-time's raise and rethrow, the throwing operator new
# (unsigned int: the build is 32-bit) and the library's throw helpers.
set(throws)
foreach(entry ${imports})
  string(REGEX REPLACE "^[A-Za-z]:" "" name "${entry}")
  if(name MATCHES "^(__cxa_throw|__cxa_rethrow|__cxa_allocate_exception|_Znwj|_Znaj|_ZSt[0-9]+__throw_)")
    list(APPEND throws ${name})
  endif()
endforeach()
if(throws)
  string(REPLACE ";" " " throws "${throws}")
  message(FATAL_ERROR "${MODULE} can raise C++ exceptions: it imports ${throws}")
endif()
if(NOT KERNEL)
  message(STATUS "${MODULE}: raises no exception")
  return()
endif()

set(bad)
set(checked 0)
foreach(entry ${imports})
  string(REGEX REPLACE "^[A-Za-z]:" "" name "${entry}")
  list(FIND platform_names ${name} at)
  if(at EQUAL -1)
    continue()
  endif()
  math(EXPR checked "${checked} + 1")
  if(NOT name MATCHES "^(Eng[A-Z]|(BRUSHOBJ|CLIPOBJ|FONTOBJ|PATHOBJ|STROBJ|XFORMOBJ|XLATEOBJ|FLOATOBJ|HT)_)")
    list(APPEND bad ${name})
  endif()
endforeach()
if(bad)
  string(REPLACE ";" " " bad "${bad}")
  message(FATAL_ERROR "${MODULE} imports user-mode functions of the platform: ${bad}")
endif()
if(checked EQUAL 0)
  message(FATAL_ERROR "${MODULE} imports nothing from the platform: the check read no symbols")
endif()
message(STATUS "${MODULE}: ${checked} platform imports, all kernel-mode")
