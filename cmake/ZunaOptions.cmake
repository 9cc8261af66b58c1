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
    add_compile_options(-fsanitize=fuzzer-no-link)
    set(ZUNA_LIBFUZZER ON)
  endif()
elseif(ZUNA_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT ZUNA_SANITIZE STREQUAL "")
  message(FATAL_ERROR "Unknown ZUNA_SANITIZE value '${ZUNA_SANITIZE}'")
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
# library of product code with the project's warnings.
function(zuna_library name)
  cmake_parse_arguments(ARG "QT" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}")
  target_link_libraries(${name} PUBLIC ${ARG_LIBS} PRIVATE zuna_warnings)
  if(ARG_QT)
    set_target_properties(${name} PROPERTIES AUTOMOC ON)
  endif()
  if(ZUNA_ONLY_LABELLED)
    # Sanitizer stages build only what their labelled suites link.
    set_target_properties(${name} PROPERTIES EXCLUDE_FROM_ALL TRUE)
  endif()
endfunction()
