# Test helpers.
#
# zuna_test(<name> SOURCES ... LIBS ... [LABELS ...] [QT])
#   One GoogleTest executable; its cases are registered with CTest one by one.
#   Every test carries the label "unit"; "tsan" marks suites the ThreadSanitizer build
#   runs; "hosttest" marks real-host tests.
#
# zuna_fuzz(<name> SOURCES ... LIBS ... [SEEDS <dir>])
#   A libFuzzer target (LLVMFuzzerTestOneInput). Its test "<name>" replays the seed files
#   once (label "unit"): through libFuzzer in the clang ASan/UBSan build, elsewhere through a
#   small driver, so the target keeps compiling and its seeds stay a regression test. In the
#   clang ASan/UBSan build "<name>.fuzz" also fuzzes it for ZUNA_FUZZ_SECONDS (label "fuzz").
#
# ZUNA_ONLY_LABELLED=<label> builds only the suites carrying that label (sanitizer stages).

set(ZUNA_FUZZ_SECONDS 20 CACHE STRING "Seconds each fuzz target runs in the fuzz stage")

function(zuna_test name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZUNA_ONLY_LABELLED AND NOT ZUNA_ONLY_LABELLED IN_LIST ARG_LABELS)
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} GTest::gtest GTest::gtest_main GTest::gmock zuna_warnings)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(ARG_LABELS)
    # A list cannot travel through the discovery's PROPERTIES (its separators are lost and
    # every further label would be read as a property name), so the full label list is set
    # by a script that CTest runs after the discovered tests are defined.
    set(labels unit ${ARG_LABELS})
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${name}_labels.cmake")
    file(WRITE "${script}"
      "if(DEFINED ${name}_TESTS)\n  set_tests_properties(\${${name}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

function(zuna_fuzz name)
  cmake_parse_arguments(ARG "" "SEEDS" "SOURCES;LIBS" ${ARGN})
  if(ZUNA_ONLY_LABELLED AND NOT ZUNA_ONLY_LABELLED STREQUAL "fuzz")
    return()
  endif()
  set(seeds "")
  if(ARG_SEEDS)
    set(seeds "${ARG_SEEDS}")
  endif()
  if(ZUNA_LIBFUZZER)
    # The clang ASan/UBSan build: one libFuzzer program. "<name>" replays the seeds once
    # (label "unit", as the replay driver does elsewhere); "<name>.fuzz" fuzzes from them.
    add_executable(${name} ${ARG_SOURCES})
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
    set(corpus "${CMAKE_CURRENT_BINARY_DIR}/${name}_corpus")
    file(MAKE_DIRECTORY "${corpus}")
    if(NOT ZUNA_ONLY_LABELLED)
      add_test(NAME ${name} COMMAND ${name} -runs=0 ${seeds})
      set_tests_properties(${name} PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    endif()
    add_test(NAME ${name}.fuzz
      COMMAND ${name} -max_total_time=${ZUNA_FUZZ_SECONDS} -timeout=10 -rss_limit_mb=2048 "${corpus}" ${seeds})
    set_tests_properties(${name}.fuzz PROPERTIES LABELS fuzz ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  else()
    if(ZUNA_ONLY_LABELLED)
      return()
    endif()
    add_executable(${name} ${ARG_SOURCES} "${PROJECT_SOURCE_DIR}/tests/fuzz/ReplayMain.cpp")
    add_test(NAME ${name} COMMAND ${name} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zuna_warnings)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
endfunction()
