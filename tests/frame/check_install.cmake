# Installs the build into two temporary prefixes and checks the trees: a prefix outside the
# home installs below itself, one inside the home is a user installation. Both editions are
# installed, each bundle whole and each VST 2 library, and the instrument's presets.
# cmake -DBUILD=<build dir> -DWORK=<scratch folder> -DBUNDLES=<Name.vst3;...> -DVST2=<library;...>
#       -DPRESETS=<factory preset folder> -P check_install.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home")

# Every file of every bundle, as <bundle name>/<path inside it>.
set(bundle_files "")
foreach(bundle IN LISTS BUNDLES)
  get_filename_component(bundle_name "${bundle}" NAME)
  file(GLOB_RECURSE inside RELATIVE "${bundle}" "${bundle}/*")
  if(NOT inside)
    message(FATAL_ERROR "the bundle ${bundle} is empty")
  endif()
  foreach(f IN LISTS inside)
    list(APPEND bundle_files "${bundle_name}/${f}")
  endforeach()
endforeach()
set(vst2_names "")
foreach(library IN LISTS VST2)
  get_filename_component(name "${library}" NAME)
  list(APPEND vst2_names "${name}")
endforeach()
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
    list(APPEND expected "${vst3}/${f}")
  endforeach()
  foreach(name IN LISTS vst2_names)
    list(APPEND expected "${vst}/${name}")
  endforeach()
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
