# The README's table of the default MIDI controller map is the code's map: the text between
# its two markers equals what the assignment generator prints for it.
# cmake -DGENERATOR=<zuna-assignments-gen> -DREADME=<README.md> -P check_readme_table.cmake
set(begin_marker "<!-- controller map: zuna-assignments-gen --markdown -->\n")
set(end_marker "<!-- end of controller map -->")
execute_process(COMMAND "${GENERATOR}" --markdown OUTPUT_VARIABLE table RESULT_VARIABLE rc)
if(NOT rc EQUAL 0 OR table STREQUAL "")
  message(FATAL_ERROR "${GENERATOR} --markdown failed (${rc})")
endif()
file(READ "${README}" readme)
string(FIND "${readme}" "${begin_marker}" at)
string(FIND "${readme}" "${end_marker}" end)
if(at LESS 0 OR end LESS at)
  message(FATAL_ERROR "${README} holds no controller map between the lines\n  ${begin_marker}  ${end_marker}")
endif()
string(LENGTH "${begin_marker}" skip)
math(EXPR at "${at} + ${skip}")
math(EXPR length "${end} - ${at}")
string(SUBSTRING "${readme}" ${at} ${length} shown)
if(NOT shown STREQUAL table)
  message(FATAL_ERROR "The README's controller map differs from the code's. The code's, to put between "
                      "its markers (zuna-assignments-gen --markdown prints it):\n${table}\nThe README's:\n${shown}")
endif()
