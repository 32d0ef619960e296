# Every tests/<layer>/[sub/]<name>_test.cpp becomes one test program, registered as one CTest test with
# the labels <layer>, <name>, the FOLDER label when given, and those named on a line
# "// ctest-labels: a;b" in the test source (so a test file carries its own finer labels).
function(kv_read_source_labels src out)
  file(STRINGS "${src}" label_lines REGEX "^// ctest-labels: " LIMIT_COUNT 1)
  set(labels "")
  if(label_lines)
    string(REGEX REPLACE "^// ctest-labels: *" "" line "${label_lines}")
    # file(STRINGS) escapes the semicolons of a line, which would make "a;b" one label: split by hand.
    string(REPLACE "\\;" ";" line "${line}")
    foreach(label IN LISTS line)
      string(STRIP "${label}" label)
      if(label)
        list(APPEND labels "${label}")
      endif()
    endforeach()
  endif()
  set(${out} "${labels}" PARENT_SCOPE)
endfunction()

# Each labelled test and its source, for the check that every label on a source's line selects its test.
function(kv_note_test_source test src)
  file(APPEND "${CMAKE_BINARY_DIR}/kv_test_sources.txt" "${test}|${src}\n")
endfunction()

function(kv_add_tests layer dir)
  cmake_parse_arguments(KV "" "FOLDER;PCH" "LIBS;DEPENDS" ${ARGN})
  if(NOT KV_PCH)
    set(KV_PCH kv_pch_plain)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  foreach(src IN LISTS test_sources)
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "_test$" "" name "${stem}")
    if(KV_FOLDER)
      set(target "test_${layer}_${KV_FOLDER}_${name}")
    else()
      set(target "test_${layer}_${name}")
    endif()
    kv_read_source_labels("${src}" source_labels)
    kv_note_test_source(${target} "${src}")
    add_executable(${target} "${src}")
    target_link_libraries(${target} PRIVATE ${KV_LIBS} kv_testsupport GTest::gtest GTest::gmock GTest::gtest_main)
    target_precompile_headers(${target} REUSE_FROM ${KV_PCH})
    if(KV_DEPENDS)
      add_dependencies(${target} ${KV_DEPENDS})
    endif()
    add_test(NAME ${target} COMMAND ${target} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${target} PROPERTIES
      LABELS "${layer};${name};${KV_FOLDER};${source_labels}"
      ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen"
      TIMEOUT 900)
  endforeach()
endfunction()
