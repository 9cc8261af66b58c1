# Test helpers.
#
# zuna_test(<name> SOURCES ... LIBS ... [LABELS ...] [QT] [OPTIMISED])
#   A GoogleTest suite; its cases are registered with CTest one by one, under their own
#   names. Every test carries the label "unit"; "tsan" marks suites the ThreadSanitizer build
#   runs; "hosttest" marks real-host tests. OPTIMISED marks a suite whose cases spend their
#   time in code compiled with the suite (reference models, analysis loops, the product's
#   inline code): the ASan stage optimises its sources (see ZUNA_TEST_OPTIONS below).
#   Linking dominates a build of many small test programs, so the suites of one folder are
#   linked into one program, "<folder>_tests" ("frame_vst2_tests" for tests/frame/vst2; with
#   "_<label>" for labelled suites). <name>
#   is then an object library holding the suite's objects: per-suite compile definitions,
#   dependencies and `if(TARGET <name>)` keep working. Suites share a program only when they
#   link the same libraries (objects that register classes or documents when linked must not
#   reach a suite that never linked them); a suite that changes the process for every case in
#   it (its own main, a replaced operator new, a global test environment) keeps a program of
#   its own, named <name>, as does every suite when ZUNA_GROUP_TESTS is OFF.
#   A suite whose sources tell the editions apart (ZUNA_EDITION_FX) is built and run for
#   both: for the effect edition as <name>_fx, with the effect edition's objects and
#   description bundle, its cases named "ZunaFX.<suite>.<case>".
#
# zuna_fuzz(<name> SOURCES ... LIBS ... [SEEDS <dir>] [QUICK])
#   A libFuzzer target (LLVMFuzzerTestOneInput). Its test "<name>" replays the seed files
#   once (label "unit"): through libFuzzer in the clang ASan/UBSan build, elsewhere through a
#   small driver, so the target keeps compiling and its seeds stay a regression test. In the
#   clang ASan/UBSan build "<name>.fuzz" also fuzzes it for ZUNA_FUZZ_SECONDS (label "fuzz"),
#   or half that for a QUICK target: one that reaches in half the time what it reaches in the
#   whole (measured from its seeds alone, as a fresh build runs it).
#
# ZUNA_ONLY_LABELLED=<label> builds only the suites carrying that label (sanitizer stages).
#
# A folder that sets ZUNA_TEST_DRAWS_TEXT before its suites labels their tests "fonts" too
# (the program names stay as they are): suites whose pictures and sizes hang on the faces
# texts are drawn in, which the test command runs once more under a font configuration that
# puts other faces in place of the common families.
#
# Label "waits" marks a suite whose cases mostly wait (on an editor's own timers, say) and
# hardly use a core. In the CI stages every other test takes one of CTest's "cores"
# resources, as many as the stage has jobs (tools/test.sh gives CTest the resource file),
# and a waiting test takes none, so it runs beside as many busy tests as there are cores
# instead of leaving one idle.
#
# ZUNA_TEST_RUN=shards (the CI stages) registers each program's cases as a few CTest tests,
# "<program>.<i>of<n>", each running every n-th case in one process (GoogleTest's sharding)
# and printing only failures. Every case still runs; what goes is a process start and a
# listing per case, which cost more than the cases themselves in the sanitizer builds.

# Ten seconds a target: run from their seeds alone, the fifty targets reached on average 99.3 %
# (the least 97 %) of the edges they reached in twenty, for half the stage's fuzzing time. A
# longer campaign passes -DZUNA_FUZZ_SECONDS. The 23 targets marked QUICK reached in both of two
# five-second runs at least 99 % of the edges of the better of two ten-second runs (21 December
# 2026); the others reached 80-99 % in five and keep the whole time.
set(ZUNA_FUZZ_SECONDS 10 CACHE STRING "Seconds each fuzz target runs in the fuzz stage")

# The test programs' own sources. GoogleTest's headers were most of what each of them
# compiled, and optimising test code only made the build dearer: the code under test is built
# as the product is, in its libraries. So test sources are not optimised (a quarter less to
# compile), and GoogleTest is parsed once, into a header every test source reuses (a further
# fifth). The suites marked OPTIMISED keep the build's optimisation, since their unoptimised
# code (reference models, analysis loops) ran them up to three times slower: under ASan the
# stage's test objects took 965 CPU s optimised, 509 unoptimised, and its unit suites 1706
# CPU s optimised, 2064 unoptimised, nearly all of the difference in the suites now marked.
# In the main build the marked suites' sources took 63 CPU s more to compile at -O2 and
# their cases 149 s less to run (the suites without the real-host tests: 478 s to 329).
# Fuzz targets keep the build's optimisation: they run for their speed. Nor do test sources
# carry the fuzzer's coverage hooks, which only the libraries and the fuzz targets need: in
# test code (reference models, analysis loops) they made suites up to a fifth slower.
set(_zuna_test_options "-O0")
set(_zuna_test_optimised_options "")
if(ZUNA_SANITIZE STREQUAL "address" OR ZUNA_SANITIZE STREQUAL "fuzzer")
  if(ZUNA_LIBFUZZER)
    list(APPEND _zuna_test_options "-fno-sanitize=fuzzer-no-link")
    set(_zuna_test_optimised_options "-fno-sanitize=fuzzer-no-link")
  endif()
endif()
set(ZUNA_TEST_OPTIONS "${_zuna_test_options}" CACHE STRING "Compile options added to the test programs' own sources")
set(ZUNA_TEST_OPTIMISED_OPTIONS "${_zuna_test_optimised_options}" CACHE STRING
    "Compile options added to the sources of suites marked OPTIMISED")
set(_zuna_test_optimised_apart FALSE)
if(NOT "${ZUNA_TEST_OPTIMISED_OPTIONS}" STREQUAL "${ZUNA_TEST_OPTIONS}")
  set(_zuna_test_optimised_apart TRUE)
endif()
# An empty source: the precompiled header's own target, and suites whose sources a unity
# target compiles, need one.
set(ZUNA_TEST_EMPTY_SOURCE "${PROJECT_BINARY_DIR}/zuna_test_empty.cpp")
# Written only when missing (CONFIGURE leaves an unchanged file alone): a rewrite at each
# configure would rebuild every object compiled from it.
file(CONFIGURE OUTPUT "${ZUNA_TEST_EMPTY_SOURCE}" CONTENT "")
option(ZUNA_TEST_PCH "Precompile GoogleTest's headers once for every test source" ON)
# GoogleTest only: no suite mocks, and the mocking library's headers made the header over a quarter
# larger and each test source 4 % dearer to compile.
if(ZUNA_TEST_PCH)
  add_library(zuna_test_pch OBJECT "${ZUNA_TEST_EMPTY_SOURCE}")
  target_link_libraries(zuna_test_pch PRIVATE GTest::gtest zuna_warnings)
  target_compile_options(zuna_test_pch PRIVATE ${ZUNA_TEST_OPTIONS})
  target_precompile_headers(zuna_test_pch PRIVATE <gtest/gtest.h>)
  # A precompiled header fits only sources compiled as it was (clang refuses one made without
  # optimisation in an optimised source).
  if(_zuna_test_optimised_apart)
    add_library(zuna_test_pch_optimised OBJECT "${ZUNA_TEST_EMPTY_SOURCE}")
    target_link_libraries(zuna_test_pch_optimised PRIVATE GTest::gtest zuna_warnings)
    target_compile_options(zuna_test_pch_optimised PRIVATE ${ZUNA_TEST_OPTIMISED_OPTIONS})
    target_precompile_headers(zuna_test_pch_optimised PRIVATE <gtest/gtest.h>)
  endif()
endif()

# The suites of one program are compiled a few sources to a translation unit (CMake's unity
# build): GoogleTest's templates are instantiated once per batch instead of once per source
# (six sources compiled almost three times faster as one batch). Sources of one program
# therefore share a namespace for their file-local helpers; a clash is a compile error,
# mended by a more specific name.
option(ZUNA_TEST_UNITY "Compile each test program's suites in batches of sources" ON)
set(ZUNA_TEST_UNITY_BATCH 8 CACHE STRING "Sources per translation unit of a test program")

# Gives a target compiling test sources the settings above. Test programs compile
# position-independent code as the suites' object libraries do (the later flag wins over the
# executable's -fPIE), or the precompiled header would not fit them.
# <optimised>: the suite (or a program holding one) is marked OPTIMISED.
function(_zuna_test_compile target optimised)
  set(options ${ZUNA_TEST_OPTIONS})
  set(pch zuna_test_pch)
  if(optimised AND _zuna_test_optimised_apart)
    set(options ${ZUNA_TEST_OPTIMISED_OPTIONS})
    set(pch zuna_test_pch_optimised)
  endif()
  target_compile_options(${target} PRIVATE ${options} -fPIC)
  if(ZUNA_TEST_PCH)
    target_precompile_headers(${target} REUSE_FROM ${pch})
  endif()
endfunction()

option(ZUNA_GROUP_TESTS "Link the test suites of one folder into one program" ON)
set(ZUNA_TEST_RUN "cases" CACHE STRING "CTest test per case (cases) or per shard of a program (shards)")
set_property(CACHE ZUNA_TEST_RUN PROPERTY STRINGS cases shards)
# Four shards let the largest program (the library's per-type tables) run on every core of
# a small machine; an empty shard costs one process start.
set(ZUNA_TEST_SHARDS 4 CACHE STRING "Shards per test program when ZUNA_TEST_RUN is shards")

# zuna_test_takes_a_core(<test>...): in the CI stages, each test takes one of CTest's
# "cores" (see the label "waits" above). Tests defined with add_test call it themselves.
function(zuna_test_takes_a_core)
  if(ZUNA_TEST_RUN STREQUAL "shards" AND ARGN)
    set_tests_properties(${ARGN} PROPERTIES RESOURCE_GROUPS "cores:1")
  endif()
endfunction()

# Registers a test program's cases with CTest, with the label list (a list cannot travel
# through the discovery's PROPERTIES: its separators are lost and every further label would
# be read as a property name, so the full list is set by a script CTest runs after the
# discovered tests are defined).
function(_zuna_discover target labels prefix)
  if(ZUNA_TEST_DRAWS_TEXT)
    list(APPEND labels fonts)
  endif()
  if(ZUNA_TEST_RUN STREQUAL "shards")
    set(shards ${ZUNA_TEST_SHARDS})
    math(EXPR last "${shards} - 1")
    set(labels unit ${labels})
    foreach(index RANGE ${last})
      math(EXPR number "${index} + 1")
      set(test "${prefix}${target}.${number}of${shards}")
      add_test(NAME "${test}" COMMAND ${target})
      set_tests_properties("${test}" PROPERTIES
        LABELS "${labels}"
        ENVIRONMENT "QT_QPA_PLATFORM=offscreen;GTEST_TOTAL_SHARDS=${shards};GTEST_SHARD_INDEX=${index};GTEST_BRIEF=1")
      if(NOT "waits" IN_LIST labels)
        zuna_test_takes_a_core("${test}")
      endif()
    endforeach()
    return()
  endif()
  gtest_discover_tests(${target}
    TEST_PREFIX "${prefix}"
    DISCOVERY_MODE PRE_TEST
    DISCOVERY_TIMEOUT 60
    PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
  if(labels)
    set(labels unit ${labels})
    set(script "${CMAKE_CURRENT_BINARY_DIR}/${target}_labels.cmake")
    file(WRITE "${script}"
      "if(DEFINED ${target}_TESTS)\n  set_tests_properties(\${${target}_TESTS} PROPERTIES LABELS \"${labels}\")\nendif()\n")
    set_property(DIRECTORY APPEND PROPERTY TEST_INCLUDE_FILES "${script}")
  endif()
endfunction()

# Reads a suite's sources and the test headers they include. <alone> is TRUE when one holds
# something that acts on the whole process (such a suite cannot share a program); <edition>
# is TRUE when one tells the editions apart.
function(_zuna_scan_suite alone edition names)
  set(pending ${ARGN})
  set(seen "")
  set(found "")
  set(${alone} FALSE PARENT_SCOPE)
  set(${edition} FALSE PARENT_SCOPE)
  while(pending)
    list(POP_FRONT pending file)
    if(file IN_LIST seen OR NOT EXISTS "${file}" OR IS_DIRECTORY "${file}")
      continue()
    endif()
    list(APPEND seen "${file}")
    file(STRINGS "${file}" hits REGEX "operator (new|delete)|(^| )main *\\(|AddGlobalTestEnvironment")
    if(hits)
      set(${alone} TRUE PARENT_SCOPE)
    endif()
    file(STRINGS "${file}" hits REGEX "^ *(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P) *\\( *[A-Za-z0-9_]+ *,")
    foreach(hit IN LISTS hits)
      string(REGEX REPLACE "^ *[A-Z_]+ *\\( *([A-Za-z0-9_]+) *,.*" "\\1" hit "${hit}")
      list(APPEND found "${hit}")
    endforeach()
    file(STRINGS "${file}" hits REGEX "ZUNA_EDITION_FX")
    if(hits)
      set(${edition} TRUE PARENT_SCOPE)
    endif()
    file(STRINGS "${file}" includes REGEX "^ *# *include +\"")
    get_filename_component(dir "${file}" DIRECTORY)
    foreach(line IN LISTS includes)
      string(REGEX REPLACE "^ *# *include +\"([^\"]+)\".*" "\\1" header "${line}")
      foreach(base "${dir}" "${PROJECT_SOURCE_DIR}/tests")
        if(EXISTS "${base}/${header}")
          list(APPEND pending "${base}/${header}")
          break()
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(REMOVE_DUPLICATES found)
  set(${names} "${found}" PARENT_SCOPE)
endfunction()

function(zuna_test name)
  cmake_parse_arguments(ARG "QT;OPTIMISED" "" "SOURCES;LIBS;LABELS" ${ARGN})
  if(ZUNA_ONLY_LABELLED AND NOT ZUNA_ONLY_LABELLED IN_LIST ARG_LABELS)
    return()
  endif()
  set(files "")
  foreach(src IN LISTS ARG_SOURCES)
    get_filename_component(src "${src}" ABSOLUTE)
    list(APPEND files "${src}")
  endforeach()
  _zuna_scan_suite(alone edition names ${files})
  if(NOT ZUNA_GROUP_TESTS)
    set(alone TRUE)
  endif()
  _zuna_add_suite(${name} "" "${alone}" "${ARG_SOURCES}" "${ARG_LIBS}" "${ARG_LABELS}" "${ARG_QT}" "${names}"
    "${ARG_OPTIMISED}")
  if(edition)
    # The suite tells the editions apart: it runs for the effect edition too, as <name>_fx,
    # its cases named "ZunaFX.<suite>.<case>".
    zuna_edition_libs(libs ${ARG_LIBS})
    _zuna_add_suite(${name}_fx fx "${alone}" "${ARG_SOURCES}" "${libs}" "${ARG_LABELS}" "${ARG_QT}" "${names}"
      "${ARG_OPTIMISED}")
    set_property(DIRECTORY APPEND PROPERTY ZUNA_TEST_TWINS ${name})
  endif()
  _zuna_defer_test_programs()
endfunction()

function(_zuna_defer_test_programs)
  get_property(deferred DIRECTORY PROPERTY ZUNA_TEST_DEFERRED)
  if(NOT deferred)
    set_property(DIRECTORY PROPERTY ZUNA_TEST_DEFERRED TRUE)
    cmake_language(DEFER CALL _zuna_link_test_programs)
  endif()
endfunction()

function(_zuna_add_suite name edition alone sources libs labels qt names optimised)
  if(alone)
    set(objects "")
    if(edition)
      zuna_edition_objects(objects ${libs})
    endif()
    add_executable(${name} ${sources} ${objects})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gtest GTest::gtest_main zuna_warnings)
  else()
    add_library(${name} OBJECT ${sources})
    target_link_libraries(${name} PRIVATE ${libs} GTest::gtest zuna_warnings)
  endif()
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
  _zuna_test_compile(${name} "${optimised}")
  set(prefix "")
  if(edition)
    target_compile_definitions(${name} PRIVATE ZUNA_EDITION_FX=1)
    set(prefix "ZunaFX.")
  endif()
  if(qt)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(alone)
    _zuna_discover(${name} "${labels}" "${prefix}")
    return()
  endif()

  # The program this suite joins: its folder, its labels, its edition and the libraries it
  # links (a library whose objects register themselves when linked would otherwise reach
  # suites that never linked it).
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" folder "${folder}")
  set(program "${folder}_tests")
  foreach(label IN LISTS labels)
    string(APPEND program "_${label}")
  endforeach()
  if(edition)
    string(APPEND program "_${edition}")
  endif()
  set(linked ${libs})
  list(REMOVE_DUPLICATES linked)
  list(SORT linked)
  get_property(programs DIRECTORY PROPERTY ZUNA_TEST_PROGRAMS)
  set(key "${labels}|${edition}|${linked}")
  set(found "")
  set(count 0)
  foreach(candidate IN LISTS programs)
    get_property(candidate_key DIRECTORY PROPERTY ZUNA_TEST_KEY_${candidate})
    get_property(taken DIRECTORY PROPERTY ZUNA_TEST_NAMES_${candidate})
    # GoogleTest refuses one test-suite name defined in two ways (TEST and TEST_F) in one
    # program, and two fixtures of one name would be one class: such suites stay apart.
    set(clash FALSE)
    foreach(n IN LISTS names)
      if(n IN_LIST taken)
        set(clash TRUE)
        break()
      endif()
    endforeach()
    if(candidate_key STREQUAL key AND NOT clash)
      set(found "${candidate}")
      break()
    endif()
    get_property(candidate_base DIRECTORY PROPERTY ZUNA_TEST_BASE_${candidate})
    if(candidate_base STREQUAL program)
      math(EXPR count "${count} + 1")
    endif()
  endforeach()
  if(NOT found)
    set(found "${program}")
    if(count GREATER 0)
      math(EXPR count "${count} + 1")
      set(found "${program}_${count}")
    endif()
    set_property(DIRECTORY APPEND PROPERTY ZUNA_TEST_PROGRAMS "${found}")
    set_property(DIRECTORY PROPERTY ZUNA_TEST_KEY_${found} "${key}")
    set_property(DIRECTORY PROPERTY ZUNA_TEST_BASE_${found} "${program}")
    set_property(DIRECTORY PROPERTY ZUNA_TEST_LABELS_${found} "${labels}")
    set_property(DIRECTORY PROPERTY ZUNA_TEST_EDITION_${found} "${edition}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY ZUNA_TEST_SUITES_${found} ${name})
  # The program compiles the sources its suites share: optimised when one of them is.
  if(optimised)
    set_property(DIRECTORY PROPERTY ZUNA_TEST_OPTIMISED_${found} TRUE)
  endif()
  set_property(DIRECTORY APPEND PROPERTY ZUNA_TEST_NAMES_${found} ${names})
  set_property(DIRECTORY APPEND PROPERTY ZUNA_TEST_LIBS_${found} ${libs})
endfunction()

# At the end of a folder: the effect-edition suites take the compile settings and
# dependencies given to their instrument suites after zuna_test(); then one program per
# group of suites. A source listed by several suites of a group (a shared support file) is
# compiled once, into the program itself.
function(_zuna_link_test_programs)
  get_property(twins DIRECTORY PROPERTY ZUNA_TEST_TWINS)
  foreach(suite IN LISTS twins)
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(value ${suite} ${property})
      if(value)
        if(property STREQUAL "MANUALLY_ADDED_DEPENDENCIES")
          add_dependencies(${suite}_fx ${value})
        else()
          set_property(TARGET ${suite}_fx APPEND PROPERTY ${property} "${value}")
        endif()
      endif()
    endforeach()
  endforeach()

  get_property(programs DIRECTORY PROPERTY ZUNA_TEST_PROGRAMS)
  foreach(program IN LISTS programs)
    get_property(suites DIRECTORY PROPERTY ZUNA_TEST_SUITES_${program})
    get_property(libs DIRECTORY PROPERTY ZUNA_TEST_LIBS_${program})
    get_property(labels DIRECTORY PROPERTY ZUNA_TEST_LABELS_${program})
    get_property(edition DIRECTORY PROPERTY ZUNA_TEST_EDITION_${program})
    get_property(optimised DIRECTORY PROPERTY ZUNA_TEST_OPTIMISED_${program})
    list(REMOVE_DUPLICATES libs)
    set(seen "")
    set(shared "")
    foreach(suite IN LISTS suites)
      get_target_property(sources ${suite} SOURCES)
      foreach(src IN LISTS sources)
        get_filename_component(src "${src}" ABSOLUTE)
        if(src IN_LIST seen AND NOT src MATCHES "\\.h$")
          list(APPEND shared "${src}")
        endif()
        list(APPEND seen "${src}")
      endforeach()
    endforeach()
    list(REMOVE_DUPLICATES shared)
    set(objects "")
    foreach(suite IN LISTS suites)
      # Libraries given to the suite after zuna_test() link into its program.
      get_target_property(linked ${suite} LINK_LIBRARIES)
      if(linked)
        list(APPEND libs ${linked})
      endif()
      get_target_property(sources ${suite} SOURCES)
      set(own "")
      foreach(src IN LISTS sources)
        get_filename_component(abs "${src}" ABSOLUTE)
        if(NOT abs IN_LIST shared)
          list(APPEND own "${src}")
        endif()
      endforeach()
      set_property(TARGET ${suite} PROPERTY SOURCES ${own})
      list(APPEND objects $<TARGET_OBJECTS:${suite}>)
    endforeach()
    list(REMOVE_DUPLICATES libs)
    if(ZUNA_TEST_UNITY)
      _zuna_unity_suites("${suites}")
    endif()
    set(prefix "")
    if(edition)
      zuna_edition_objects(edition_objects ${libs})
      list(APPEND objects ${edition_objects})
      set(prefix "ZunaFX.")
    endif()
    add_executable(${program} ${objects} ${shared})
    add_dependencies(${program} ${suites})
    target_link_libraries(${program} PRIVATE ${libs} GTest::gtest GTest::gtest_main zuna_warnings)
    target_include_directories(${program} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
    _zuna_test_compile(${program} "${optimised}")
    if(shared)
      set_target_properties(${program} PROPERTIES AUTOMOC ON)
    endif()
    if(edition)
      target_compile_definitions(${program} PRIVATE ZUNA_EDITION_FX=1)
    endif()
    _zuna_discover(${program} "${labels}" "${prefix}")
  endforeach()
endfunction()

# Suites of one program compiled alike become one unity target: the first carries every
# source of its group (and the others' settings that reach compiling), the others keep an
# empty source so that their names stay targets.
function(_zuna_unity_suites suites)
  set(carriers "")
  foreach(suite IN LISTS suites)
    set(signature "")
    foreach(property COMPILE_DEFINITIONS COMPILE_OPTIONS INCLUDE_DIRECTORIES AUTOMOC)
      get_target_property(value ${suite} ${property})
      if(value AND NOT property STREQUAL "AUTOMOC")
        list(REMOVE_DUPLICATES value)
      endif()
      string(APPEND signature "${property}=${value};")
    endforeach()
    string(MD5 key "${signature}")
    if(NOT DEFINED carrier_${key})
      set(carrier_${key} ${suite})
      list(APPEND carriers ${suite})
      continue()
    endif()
    set(carrier ${carrier_${key}})
    get_target_property(sources ${suite} SOURCES)
    set(moved "")
    foreach(src IN LISTS sources)
      get_filename_component(abs "${src}" ABSOLUTE BASE_DIR "${CMAKE_CURRENT_SOURCE_DIR}")
      list(APPEND moved "${abs}")
    endforeach()
    if(NOT moved)
      continue()
    endif()
    target_sources(${carrier} PRIVATE ${moved})
    get_target_property(linked ${suite} LINK_LIBRARIES)
    if(linked)
      target_link_libraries(${carrier} PRIVATE ${linked})
    endif()
    get_target_property(deps ${suite} MANUALLY_ADDED_DEPENDENCIES)
    if(deps)
      add_dependencies(${carrier} ${deps})
    endif()
    set_property(TARGET ${suite} PROPERTY SOURCES "${ZUNA_TEST_EMPTY_SOURCE}")
  endforeach()
  foreach(carrier IN LISTS carriers)
    set_target_properties(${carrier} PROPERTIES
      UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${ZUNA_TEST_UNITY_BATCH})
    # A test class deriving from a fixture in an anonymous namespace is fine in its own
    # source; GCC warns only because the unity source includes it.
    target_compile_options(${carrier} PRIVATE $<$<CXX_COMPILER_ID:GNU>:-Wno-subobject-linkage>)
  endforeach()
endfunction()

function(zuna_fuzz name)
  cmake_parse_arguments(ARG "QUICK" "SEEDS;TIMEOUT" "SOURCES;LIBS" ${ARGN})
  if(ZUNA_ONLY_LABELLED AND NOT ZUNA_ONLY_LABELLED STREQUAL "fuzz")
    return()
  endif()
  set(seeds "")
  if(ARG_SEEDS)
    set(seeds "${ARG_SEEDS}")
  endif()
  set(timeout 10)
  if(ARG_TIMEOUT)
    set(timeout ${ARG_TIMEOUT})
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
      zuna_test_takes_a_core(${name})
    endif()
    set(seconds ${ZUNA_FUZZ_SECONDS})
    if(ARG_QUICK)
      math(EXPR seconds "(${ZUNA_FUZZ_SECONDS} + 1) / 2")
    endif()
    add_test(NAME ${name}.fuzz
      COMMAND ${name} -max_total_time=${seconds} -timeout=${timeout} -rss_limit_mb=2048 "${corpus}" ${seeds})
    set_tests_properties(${name}.fuzz PROPERTIES LABELS fuzz ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    zuna_test_takes_a_core(${name}.fuzz)
  else()
    if(ZUNA_ONLY_LABELLED)
      return()
    endif()
    add_executable(${name} ${ARG_SOURCES} $<TARGET_OBJECTS:zuna_fuzz_replay_main>)
    add_test(NAME ${name} COMMAND ${name} ${seeds})
    set_tests_properties(${name} PROPERTIES LABELS unit ENVIRONMENT "QT_QPA_PLATFORM=offscreen")
    zuna_test_takes_a_core(${name})
  endif()
  target_link_libraries(${name} PRIVATE ${ARG_LIBS} zuna_warnings)
  target_include_directories(${name} PRIVATE "${PROJECT_SOURCE_DIR}" "${PROJECT_SOURCE_DIR}/tests")
endfunction()
