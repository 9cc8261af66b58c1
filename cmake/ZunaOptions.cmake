# Compiler warnings and sanitizer flags shared by every target of the project.
add_library(zuna_warnings INTERFACE)
target_compile_options(zuna_warnings INTERFACE
  -Wall -Wextra -Wpedantic -Wnon-virtual-dtor -Woverloaded-virtual
  -Wno-unused-parameter
  $<$<CXX_COMPILER_ID:GNU>:-Wshadow=local>
  $<$<CXX_COMPILER_ID:Clang>:-Wshadow-uncaptured-local>)
if(ZUNA_WERROR)
  target_compile_options(zuna_warnings INTERFACE -Werror)
endif()

# No -ffast-math anywhere: flush-to-zero is set on the audio thread at run time instead.
# With clang, the ASan/UBSan build is also the fuzz build: every object carries the fuzzer's
# coverage hooks, so the libraries compile once for the unit suites and the fuzz targets.
# ZUNA_SANITIZE=fuzzer is the same build (kept for older build folders and scripts).
set(ZUNA_LIBFUZZER OFF)
if(ZUNA_SANITIZE STREQUAL "address" OR ZUNA_SANITIZE STREQUAL "fuzzer")
  if(ZUNA_SANITIZE STREQUAL "fuzzer" AND NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "ZUNA_SANITIZE=fuzzer needs clang (CXX=clang++-14)")
  endif()
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  add_link_options(-fsanitize=address,undefined)
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    # The coverage hooks trace every integer comparison, the checks' own too: the pointer
    # overflow and alignment checks put four traced comparisons on each load through a
    # pointer, which made DSP loops up to ten times slower (a convolution's 13 s against 1.1)
    # and the unit suites a sixth dearer. Fuzz builds commonly leave both checks out: ASan
    # still catches a wrapped pointer where it is read, and x86 reads unaligned data.
    add_compile_options(-fsanitize=fuzzer-no-link -fno-sanitize=pointer-overflow,alignment)
    set(ZUNA_LIBFUZZER ON)
  endif()
elseif(ZUNA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZUNA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZUNA_SANITIZE value '${ZUNA_SANITIZE}'")
endif()

# zuna_programs_below(<out> <directory>...): the executables made in the directories, each
# added to the build, and below them.
function(zuna_programs_below out)
  set(pending ${ARGN})
  set(programs "")
  while(pending)
    list(POP_FRONT pending directory)
    get_property(subdirectories DIRECTORY "${directory}" PROPERTY SUBDIRECTORIES)
    list(APPEND pending ${subdirectories})
    get_property(targets DIRECTORY "${directory}" PROPERTY BUILDSYSTEM_TARGETS)
    foreach(target IN LISTS targets)
      get_target_property(type ${target} TYPE)
      if(type STREQUAL "EXECUTABLE")
        list(APPEND programs ${target})
      endif()
    endforeach()
  endwhile()
  set(${out} "${programs}" PARENT_SCOPE)
endfunction()

# In a sanitizer build every program carries the project's sanitizer suppressions (what Qt,
# which is not instrumented, does by itself; tests/SanitizerSuppressions.cpp says why each
# is not ours): the test programs and fuzz targets, zuna-host and the generators the build
# runs, and through them every plug-in library they load.
if(ZUNA_SANITIZE)
  add_library(zuna_sanitizer_suppressions OBJECT "${PROJECT_SOURCE_DIR}/tests/SanitizerSuppressions.cpp")
  function(_zuna_suppressions_in_every_program)
    zuna_programs_below(programs "${PROJECT_SOURCE_DIR}")
    foreach(target IN LISTS programs)
      target_sources(${target} PRIVATE $<TARGET_OBJECTS:zuna_sanitizer_suppressions>)
    endforeach()
  endfunction()
  # Test programs are made at the end of their folders: this runs after all of them.
  cmake_language(DEFER DIRECTORY "${PROJECT_SOURCE_DIR}" CALL _zuna_suppressions_in_every_program)
endif()

# The plug-in libraries are linked with every symbol resolved (--no-undefined), except
# under clang's sanitizers: clang links its sanitizer runtime into executables only, and a
# library instrumented by it takes the runtime from the program that loads it (the test
# drivers, zuna-host), so its references to the runtime stay open until then.
set(ZUNA_MODULE_NO_UNDEFINED "LINKER:--no-undefined")
if(ZUNA_SANITIZE AND CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(ZUNA_MODULE_NO_UNDEFINED "")
endif()

# A faster linker when there is one: the test programs and plug-ins link large static
# libraries, and the default linker spends much of a build on them.
set(ZUNA_LINKER "auto" CACHE STRING "Linker: auto (mold, then lld, then the default), mold, lld or default")
if(ZUNA_LINKER STREQUAL "auto")
  include(CheckLinkerFlag)
  foreach(candidate mold lld)
    check_linker_flag(CXX "-fuse-ld=${candidate}" ZUNA_HAS_LINKER_${candidate})
    if(ZUNA_HAS_LINKER_${candidate})
      add_link_options("-fuse-ld=${candidate}")
      break()
    endif()
  endforeach()
elseif(NOT ZUNA_LINKER STREQUAL "default")
  add_link_options("-fuse-ld=${ZUNA_LINKER}")
endif()

# zuna_library(<name> SOURCES ... [QT] [LIBS ...]): a static, position-independent
# library of product code with the project's warnings, and its link probe.
function(zuna_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE zuna_warnings)
  zuna_precompiled(${name} ${ARG_LIBS})
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(ZUNA_ONLY_LABELLED)
    # Sanitizer stages build only what their labelled suites link.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
  # A call or link against the layer table fails at this library (ZunaLinkProbes.cmake).
  zuna_link_probe(${name})
endfunction()
