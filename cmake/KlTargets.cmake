# Helpers that give every deliverable, test, fuzz target and benchmark the same shape.

# kl_add_module(<name> [KERNEL] [TEST_RECORDER] SOURCES ... [LIBS ...])
# A run-time-bound module: <name>.so in the driver directory, linked only to the
# platform library, with hidden visibility (modules carry same-named helpers;
# only the export table is visible). KERNEL: a kernel-mode module, compiled with
# KL_BUILD_KERNEL=1; it may import only engine services (kl_add_module_import_tests).
# TEST_RECORDER: a test module that records what it is given in C++ strings; it is
# not held to the no-exception import check (say why where it is used).
function(kl_add_module name)
  cmake_parse_arguments(A "KERNEL;TEST_RECORDER" "" "SOURCES;LIBS" ${ARGN})
  if(NOT A_SOURCES)
    message(FATAL_ERROR "kl_add_module(${name}): no SOURCES")
  endif()
  add_library(${name} MODULE ${A_SOURCES})
  if(NOT A_TEST_RECORDER)
    set_property(GLOBAL APPEND PROPERTY KL_MODULES ${name})
  endif()
  if(A_KERNEL)
    target_compile_definitions(${name} PRIVATE KL_BUILD_KERNEL=1)
    set_property(GLOBAL APPEND PROPERTY KL_KERNEL_MODULES ${name})
  endif()
  set_target_properties(${name} PROPERTIES
    PREFIX "" OUTPUT_NAME ${name}
    LIBRARY_OUTPUT_DIRECTORY ${KL_DRIVER_DIR}
    CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  target_link_libraries(${name} PRIVATE klplatform ${A_LIBS})
  if(NOT KL_FUZZ)  # clang links the sanitizer runtime only into executables
    target_link_options(${name} PRIVATE -Wl,--no-undefined)
  endif()
endfunction()

# kl_add_program(<name> SOURCES ... [LIBS ...]): a deliverable program in the driver directory.
function(kl_add_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${KL_DRIVER_DIR}
    CXX_VISIBILITY_PRESET hidden)
  target_link_libraries(${name} PRIVATE klplatform ${A_LIBS})
endfunction()

# The program of a test, fuzz target or benchmark: its sources, the libraries it links
# (in this order), its definitions and the targets it must wait for.
function(_kl_add_check_program name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE ${A_LIBS})
  if(A_DEFINES)
    target_compile_definitions(${name} PRIVATE ${A_DEFINES})
  endif()
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
endfunction()

# kl_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...])
# A GoogleTest program registered with CTest. Tests find the driver directory, the
# source tree and the binary tree through kltest::DriverDir(), SourceDir(), BinaryDir().
function(kl_add_test name)
  if(NOT KL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  _kl_add_check_program(${name} SOURCES ${A_SOURCES} DEPENDS ${A_DEPENDS}
    LIBS kltestsupport klplatform GTest::gtest GTest::gmock GTest::gtest_main ${A_LIBS})
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # Parameterised cases are named by their index or name, never by their bytes
    # (pointers in them would change the test names from run to run).
    NO_PRETTY_VALUES
    # One variable per ENVIRONMENT value: a list here would be split into property names.
    # Test programs also know the build's folders without it (tests/support).
    PROPERTIES ENVIRONMENT "KL_DRIVER_DIR=${KL_DRIVER_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# kl_add_fuzz(<name> SOURCES ... [LIBS ...] [DEFINES ...] [DEPENDS ...] CORPUS dir):
# a libFuzzer target (fuzz preset only) with its seed corpus, a folder that must exist and hold at least one
# file (checked in every preset, so a missing corpus never waits for the fuzz build).
function(kl_add_fuzz name)
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  if(NOT A_CORPUS)
    message(FATAL_ERROR "kl_add_fuzz(${name}): no CORPUS folder given")
  endif()
  file(GLOB seeds LIST_DIRECTORIES false ${A_CORPUS}/*)  # the folder's contents, not target membership
  if(NOT IS_DIRECTORY ${A_CORPUS} OR NOT seeds)
    message(FATAL_ERROR "kl_add_fuzz(${name}): seed corpus ${A_CORPUS} is missing or empty")
  endif()
  if(NOT KL_FUZZ)
    return()
  endif()
  _kl_add_check_program(${name} SOURCES ${A_SOURCES} LIBS klplatform ${A_LIBS} DEFINES ${A_DEFINES}
    DEPENDS ${A_DEPENDS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  # klfuzz.h: the targets' shared root and message recorder.
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  # scripts/test runs each target briefly on the corpus named here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${A_CORPUS}\n")
endfunction()

# kl_add_bench(<name> SOURCES ... [LIBS ...] [DEFINES ...] [DEPENDS ...]): a Google
# Benchmark program (default preset).
function(kl_add_bench name)
  if(NOT KL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEFINES;DEPENDS" ${ARGN})
  _kl_add_check_program(${name} SOURCES ${A_SOURCES} LIBS klplatform benchmark::benchmark ${A_LIBS}
    DEFINES ${A_DEFINES} DEPENDS ${A_DEPENDS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()

# kl_add_module_import_tests(): CTest tests that read each module's dynamic imports
# with nm (cmake/KlModuleImports.cmake). ModuleImports.<module>: no module imports
# what raises a C++ exception (__cxa_throw and its kin, the throwing operator new,
# the std::__throw_* helpers), so none can leave one of its exported functions.
# For a kernel-mode module (kl_add_module KERNEL) every import from the platform
# library must be an engine service or an engine object function. Call it after
# every module is defined.
function(kl_add_module_import_tests)
  if(NOT KL_TESTS)
    return()
  endif()
  find_program(KL_NM NAMES nm REQUIRED)
  get_property(modules GLOBAL PROPERTY KL_MODULES)
  get_property(kernel GLOBAL PROPERTY KL_KERNEL_MODULES)
  foreach(m ${modules})
    # The platform's own test fixtures stand in for foreign modules: not checked.
    get_target_property(dir ${m} SOURCE_DIR)
    if(dir MATCHES "^${CMAKE_SOURCE_DIR}/platform(/|$)")
      continue()
    endif()
    set(mode OFF)
    if(m IN_LIST kernel)
      set(mode ON)
    endif()
    add_test(NAME ModuleImports.${m}
      COMMAND ${CMAKE_COMMAND} -DNM=${KL_NM} -DMODULE=$<TARGET_FILE:${m}> -DPLATFORM=$<TARGET_FILE:klplatform>
              -DKERNEL=${mode} -P ${CMAKE_SOURCE_DIR}/cmake/KlModuleImports.cmake)
  endforeach()
endfunction()
