# vlt_add_tests(<name> LABEL <unit|integration|e2e> SOURCES <files...> [LIBS <targets...>])
# Builds one GoogleTest program from the given sources and registers each of its
# tests with CTest under the label. Every test program gets the directory that
# holds the built message catalogue (VLT_TEST_CATALOG_DIR) and links the common
# library unless LIBS names something else.
if(VLT_BUILD_TESTS)
  enable_testing()
  find_package(GTest REQUIRED)
  include(GoogleTest)
endif()

function(vlt_add_tests name)
  if(NOT VLT_BUILD_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "LABEL" "SOURCES;LIBS" ${ARGN})
  if(NOT T_LABEL)
    message(FATAL_ERROR "vlt_add_tests(${name}): LABEL is required")
  endif()
  if(NOT T_LIBS)
    set(T_LIBS vltcommon)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gmock GTest::gtest_main)
  target_compile_definitions(${name} PRIVATE VLT_TEST_CATALOG_DIR="${VLT_BIN_DIR}")
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  add_dependencies(${name} vlt_catalogue)
  # A test that calls GTEST_SKIP is reported as skipped, not as passed, whatever
  # the CMake version's test discovery adds by itself.
  gtest_discover_tests(${name}
    PROPERTIES LABELS ${T_LABEL} SKIP_REGULAR_EXPRESSION "\\[  SKIPPED \\]"
    DISCOVERY_TIMEOUT 60)
endfunction()
