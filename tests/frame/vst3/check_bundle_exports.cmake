# Checks that the bundle's shared object exports exactly the VST 3 module entry points.
# cmake -DNM=<nm> -DMODULE=<path to .so> -P check_bundle_exports.cmake
execute_process(COMMAND "${NM}" -D --defined-only "${MODULE}"
  OUTPUT_VARIABLE out RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "nm failed on ${MODULE}")
endif()
# Global and unique symbols only: the linker may keep a symbol that a Qt library also
# defines in the dynamic table as a local one (type letter in lower case), which exports
# nothing.
string(REGEX MATCHALL "[ \t][A-Zu][ \t]+[^ \t\n]+" entries "${out}")
set(symbols "")
foreach(entry IN LISTS entries)
  string(REGEX REPLACE "^[ \t][A-Zu][ \t]+" "" name "${entry}")
  list(APPEND symbols "${name}")
endforeach()
list(SORT symbols)
set(expected GetPluginFactory ModuleEntry ModuleExit)
if(NOT symbols STREQUAL expected)
  message(FATAL_ERROR "exported symbols: '${symbols}', expected exactly '${expected}'")
endif()
message(STATUS "exports: ${symbols}")
