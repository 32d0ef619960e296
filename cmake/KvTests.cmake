# Every tests/<layer>/[sub/]<name>_test.cpp becomes one test program, registered as one CTest test with
# the labels <layer> and <name>; set KV_EXTRA_LABELS_<name> before kv_add_tests for more.
function(kv_add_tests layer dir)
  cmake_parse_arguments(KV "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "_test$" "" name "${stem}")
    set(target "test_${layer}_${name}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${KV_LIBS} kv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${target} PROPERTIES
      LABELS "${layer};${name};${KV_EXTRA_LABELS_${name}}"
      ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen"
      TIMEOUT 900)
  endforeach()
endfunction()
