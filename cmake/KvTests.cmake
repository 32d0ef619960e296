# Every tests/<layer>/[sub/]<name>_test.cpp becomes one test program whose tests carry the labels
# <layer> and <name>; extra labels are added with kv_test_labels(<name> label...) before kv_add_tests.
function(kv_add_tests layer dir)
  cmake_parse_arguments(KV "" "" "LIBS" ${ARGN})
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "_test$" "" name "${stem}")
    set(target "test_${layer}_${name}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${KV_LIBS} kv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    set(labels ${layer} ${name} ${KV_EXTRA_LABELS_${name}})
    gtest_discover_tests(${target}
      DISCOVERY_MODE PRE_TEST
      WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}"
      PROPERTIES LABELS "${labels}" ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR}")
  endforeach()
endfunction()
