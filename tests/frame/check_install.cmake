# Installs the build into two temporary prefixes and checks the trees: a prefix outside the
# home installs below itself, one inside the home is a user installation.
# cmake -DBUILD=<build dir> -DWORK=<scratch folder> -DBUNDLE=<Name.vst3> -DVST2=<library>
#       -DPRESETS=<factory preset folder> -P check_install.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")

get_filename_component(bundle_name "${BUNDLE}" NAME)
get_filename_component(vst2_name "${VST2}" NAME)
file(GLOB_RECURSE bundle_files RELATIVE "${BUNDLE}" "${BUNDLE}/*")
file(GLOB preset_files RELATIVE "${PRESETS}" "${PRESETS}/*.rsq")
list(LENGTH preset_files preset_count)
if(preset_count EQUAL 0)
  message(FATAL_ERROR "no factory presets in ${PRESETS}")
endif()

# Installs into prefix with HOME at the scratch home and checks that the tree below root is
# exactly the one given.
function(check_install prefix root vst3 vst data)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=XDG_DATA_HOME --unset=DESTDIR "HOME=${WORK}/home"
            "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "${out}${err}")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cmake --install --prefix ${prefix} exited with ${rc}")
  endif()
  set(expected "")
  foreach(f IN LISTS bundle_files)
    list(APPEND expected "${vst3}/${bundle_name}/${f}")
  endforeach()
  list(APPEND expected "${vst}/${vst2_name}")
  foreach(f IN LISTS preset_files)
    list(APPEND expected "${data}/Veskara/Zuna/Presets/${f}")
  endforeach()
  file(GLOB_RECURSE found RELATIVE "${root}" "${root}/*")
  list(SORT expected)
  list(SORT found)
  if(NOT found STREQUAL expected)
    string(REPLACE ";" "\n  " found_text "${found}")
    string(REPLACE ";" "\n  " expected_text "${expected}")
    message(FATAL_ERROR "installed below ${root}:\n  ${found_text}\nexpected:\n  ${expected_text}")
  endif()
endfunction()

# A system prefix: <prefix>/lib/vst3, <prefix>/lib/vst, <prefix>/share; the home stays empty.
check_install("${WORK}/system" "${WORK}/system" "lib/vst3" "lib/vst" "share")
file(GLOB home_entries "${WORK}/home/*")
if(home_entries)
  message(FATAL_ERROR "a system installation wrote into the home: ${home_entries}")
endif()

# A prefix in the home: ~/.vst3, ~/.vst and the user's data folder.
check_install("${WORK}/home/.local" "${WORK}/home" ".vst3" ".vst" ".local/share")
file(REMOVE_RECURSE "${WORK}")
