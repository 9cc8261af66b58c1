# Checks that a shared object (a VST 2 library, a bundle's VST 3 module) exports exactly
# the given symbols.
# cmake -DNM=<nm> -DMODULE=<path to .so> -DEXPECTED="a;b" -P check_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
# Global and unique symbols only: a symbol that a Qt library also defines may stay in the
# dynamic table as a local one (type letter in lower case), which exports nothing.
string(REGEX MATCHALL "[ \t][A-Zu][ \t]+[^ \t\n]+" entries "${out}")
set(symbols "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t][A-Zu][ \t]+" "" name "${entry}")
  list(APPEND symbols "${name}")
endforeach()
list(SORT symbols)
set(expected ${EXPECTED})
list(SORT expected)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported symbols: '${symbols}', expected exactly '${expected}'")
endif()
message(STATUS "exports: ${symbols}")
