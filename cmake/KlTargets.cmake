# Helpers that give every deliverable, test, fuzz target and benchmark the same shape.

# kl_add_module(<name> SOURCES ... [LIBS ...])
# A run-time-bound module: <name>.so in the driver directory, linked only to the
# platform library, with hidden visibility (modules carry same-named helpers;
# only the export table is visible).
function(kl_add_module name)
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${A_SOURCES})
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

# kl_add_test(<name> SOURCES ... [LIBS ...] [DEPENDS ...])
# A GoogleTest program registered with CTest. Tests find the driver directory, the
# source tree and the binary tree through kltest::DriverDir(), SourceDir(), BinaryDir().
function(kl_add_test name)
  if(NOT KL_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS;DEPENDS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE kltestsupport klplatform GTest::gtest GTest::gmock GTest::gtest_main ${A_LIBS})
  if(A_DEPENDS)
    add_dependencies(${name} ${A_DEPENDS})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    # One variable per ENVIRONMENT value: a list here would be split into property names.
    # Test programs also know the build's folders without it (tests/support).
    PROPERTIES ENVIRONMENT "KL_DRIVER_DIR=${KL_DRIVER_DIR}"
    DISCOVERY_TIMEOUT 60)
endfunction()

# kl_add_fuzz(<name> SOURCES ... [LIBS ...] [CORPUS dir]): a libFuzzer target (fuzz preset only).
function(kl_add_fuzz name)
  if(NOT KL_FUZZ)
    return()
  endif()
  cmake_parse_arguments(A "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE klplatform ${A_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzzers)
  # scripts/test runs each target briefly on the corpus named here.
  file(WRITE ${CMAKE_BINARY_DIR}/fuzzers/${name}.corpus "${A_CORPUS}\n")
endfunction()

# kl_add_bench(<name> SOURCES ... [LIBS ...]): a Google Benchmark program (default preset).
function(kl_add_bench name)
  if(NOT KL_BENCH)
    return()
  endif()
  cmake_parse_arguments(A "" "" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE klplatform benchmark::benchmark ${A_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bench)
endfunction()
