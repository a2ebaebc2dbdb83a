# The journal recorder plug-in klcrecorder (kernel/recorder/jnl*.cpp, export table in
# jnlexports.cpp) and its test program jnlrec_test. Included by the folder's
# CMakeLists after klrecorder_parts is defined.
set(KL_JNL_DIR ${CMAKE_CURRENT_LIST_DIR})

file(GLOB KL_JNL_SOURCES CONFIGURE_DEPENDS ${KL_JNL_DIR}/jnl*.cpp)
list(FILTER KL_JNL_SOURCES EXCLUDE REGEX "_(test|fuzz)\\.cpp$")
list(FILTER KL_JNL_SOURCES EXCLUDE REGEX "/jnlexports\\.cpp$")

# The recorder's code as a static library: the module links it, and the tests call
# its record writers directly.
add_library(klrecorder_jnl STATIC ${KL_JNL_SOURCES})
set_target_properties(klrecorder_jnl PROPERTIES
  POSITION_INDEPENDENT_CODE ON
  CXX_VISIBILITY_PRESET hidden C_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
target_include_directories(klrecorder_jnl PUBLIC ${KL_JNL_DIR})
target_link_libraries(klrecorder_jnl PUBLIC klrecorder_parts kldevfont klcontracts klcommon klplatform)

# The barcode recording, with the face tables generated from the faces' bar patterns.
include(${CMAKE_SOURCE_DIR}/models/sample/barfonts/barfonts.cmake)
set(KL_BARFONT_TABLES ${CMAKE_CURRENT_BINARY_DIR}/barfont/barfont_tables.inc)
add_custom_command(
  OUTPUT ${KL_BARFONT_TABLES}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/barfont
  COMMAND ${KL_PYTHON3} ${KL_BARFONTS_SCRIPT} --tables ${KL_BARFONT_TABLES}
  DEPENDS ${KL_BARFONTS_SCRIPT}
  COMMENT "Barcode face tables"
  VERBATIM)
target_sources(klrecorder_jnl PRIVATE ${KL_JNL_DIR}/barcode.cpp ${KL_JNL_DIR}/barcode_encode.cpp
               ${KL_JNL_DIR}/barcode_geometry.cpp ${KL_BARFONT_TABLES})
target_include_directories(klrecorder_jnl PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/barfont)

kl_add_module(klcrecorder SOURCES ${KL_JNL_DIR}/jnlexports.cpp LIBS klrecorder_jnl)

file(GLOB KL_JNL_TESTS CONFIGURE_DEPENDS ${KL_JNL_DIR}/jnl*_test.cpp)
if(KL_JNL_TESTS)
  kl_add_test(jnlrec_test SOURCES ${KL_JNL_TESTS} LIBS klrecorder_jnl kljournal klsamplemodel_install
              DEPENDS klcrecorder klcgdi klcchank sample_model)
endif()
# The barcode tests draw their pages and read them back with zbarimg.
if(KL_TESTS)
  find_package(PNG REQUIRED)
  target_sources(jnlrec_test PRIVATE ${KL_JNL_DIR}/barcode_test.cpp ${KL_JNL_DIR}/testsupport/pagerender.cpp)
  target_include_directories(jnlrec_test PRIVATE ${KL_JNL_DIR}/testsupport)
  target_link_libraries(jnlrec_test PRIVATE PNG::PNG)
endif()
