# Every tests/<layer>/[sub/]<name>_test.cpp is registered as one CTest test with the labels <layer>, <name>,
# the FOLDER label when given, and those named on a line "// ctest-labels: a;b" in the test source (so a
# test file carries its own finer labels).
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

# Test sources compiled together into one unit: the headers, the test framework's templates and the helper
# headers' inline code are compiled once per batch instead of once per source, which is most of the suite's
# compile time. 1 compiles each source alone.
set(KV_TEST_UNITY_BATCH 8 CACHE STRING "Test sources compiled together in one unit (1: each alone)")

# The test program that runs a test of the given name (see kv_add_tests).
function(kv_test_program test out)
  get_property(program GLOBAL PROPERTY KV_TEST_PROGRAM_${test})
  if(NOT program)
    message(FATAL_ERROR "no test named ${test}")
  endif()
  set(${out} "${program}" PARENT_SCOPE)
endfunction()

# One test program per folder of test sources, linked once; each source's tests are still one CTest test,
# test_<layer>[_<FOLDER>]_<name>, run by the folder's program with --kv_source=<name>_test (the test main
# selects the tests that source defines).
function(kv_add_tests layer dir)
  cmake_parse_arguments(KV "" "FOLDER;PCH" "LIBS;DEPENDS" ${ARGN})
  if(NOT KV_PCH)
    set(KV_PCH kv_pch_plain)
  endif()
  file(GLOB test_sources CONFIGURE_DEPENDS "${dir}/*_test.cpp")
  if(NOT test_sources)
    return()
  endif()
  file(RELATIVE_PATH rel "${CMAKE_SOURCE_DIR}/tests" "${dir}")
  string(MAKE_C_IDENTIFIER "kvtests_${rel}" folder_program)
  # A source that changes the whole process (replaces operator new, makes its own application object,
  # registers a global environment) gets a program of its own: in the folder's it would change every source's.
  set(shared_sources "")
  set(alone_sources "")
  foreach(src IN LISTS test_sources)
    file(STRINGS "${src}" alone REGEX "largestallocation\\.h|AddGlobalTestEnvironment|Q[A-Za-z]*Application\\(|^// ctest-alone" LIMIT_COUNT 1)
    if(alone)
      list(APPEND alone_sources "${src}")
    else()
      list(APPEND shared_sources "${src}")
    endif()
  endforeach()
  set(programs "")
  if(shared_sources)
    add_executable(${folder_program} ${shared_sources})
    list(APPEND programs ${folder_program})
  endif()
  foreach(src IN LISTS alone_sources)
    get_filename_component(stem "${src}" NAME_WE)
    string(MAKE_C_IDENTIFIER "${folder_program}_${stem}" own)
    add_executable(${own} "${src}")
    list(APPEND programs ${own})
  endforeach()
  foreach(program IN LISTS programs)
    target_link_libraries(${program} PRIVATE ${KV_LIBS} kv_testsupport kv_testmain GTest::gtest GTest::gmock)
    target_precompile_headers(${program} REUSE_FROM ${KV_PCH})
    set_target_properties(${program} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KV_TEST_UNITY_BATCH})
    # Each source's tests sit in a namespace named after the source, so that its helpers never meet another
    # source's of the same name in one unit; fixtures of shared headers stay in those headers' own.
    target_compile_options(${program} PRIVATE -Wno-subobject-linkage)
    if(KV_DEPENDS)
      add_dependencies(${program} ${KV_DEPENDS})
    endif()
  endforeach()
  foreach(src IN LISTS test_sources)
    if(src IN_LIST alone_sources)
      get_filename_component(stem "${src}" NAME_WE)
      string(MAKE_C_IDENTIFIER "${folder_program}_${stem}" program)
    else()
      set(program ${folder_program})
    endif()
    get_filename_component(stem "${src}" NAME_WE)
    string(REGEX REPLACE "_test$" "" name "${stem}")
    if(KV_FOLDER)
      set(target "test_${layer}_${KV_FOLDER}_${name}")
    else()
      set(target "test_${layer}_${name}")
    endif()
    kv_read_source_labels("${src}" source_labels)
    kv_note_test_source(${target} "${src}")
    set_property(GLOBAL PROPERTY KV_TEST_PROGRAM_${target} ${program})
    add_test(NAME ${target} COMMAND ${program} --kv_source=${stem} WORKING_DIRECTORY "${CMAKE_CURRENT_BINARY_DIR}")
    set_tests_properties(${target} PROPERTIES
      LABELS "${layer};${name};${KV_FOLDER};${source_labels}"
      ENVIRONMENT "KV_SOURCE_DIR=${CMAKE_SOURCE_DIR};KV_BINARY_DIR=${CMAKE_BINARY_DIR};QT_QPA_PLATFORM=offscreen"
      TIMEOUT 900)
  endforeach()
endfunction()
