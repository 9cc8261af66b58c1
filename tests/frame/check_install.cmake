# Installs the build into two temporary prefixes and checks the trees: a prefix outside the
# home installs below itself, one inside the home is a user installation. Both editions are
# installed, each bundle whole and each VST 2 library, and the instrument's presets. Then the
# uninstall removes what each installation wrote and the folders it made, and nothing else.
# cmake -DBUILD=<build dir> -DWORK=<scratch folder> -DBUNDLES=<Name.vst3;...> -DVST2=<library;...>
#       -DPRESETS=<factory preset folder> -DUNINSTALL=<ZunaUninstall.cmake> -P check_install.cmake
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/home" "${WORK}/saved")

# The build's record of an installation a developer made stays as it was: it is set aside
# here and put back at the end, whatever the outcome.
set(records install_manifest.txt install_folders.txt)
foreach(record IN LISTS records)
  if(EXISTS "${BUILD}/${record}")
    file(RENAME "${BUILD}/${record}" "${WORK}/saved/${record}")
  endif()
endforeach()
macro(restore_records)
  foreach(record IN LISTS records)
    file(REMOVE "${BUILD}/${record}")
    if(EXISTS "${WORK}/saved/${record}")
      file(RENAME "${WORK}/saved/${record}" "${BUILD}/${record}")
    endif()
  endforeach()
endmacro()
macro(fail)
  restore_records()
  message(FATAL_ERROR ${ARGN})
endmacro()

# Every file of every bundle, as <bundle name>/<path inside it>.
set(bundle_files "")
foreach(bundle IN LISTS BUNDLES)
  get_filename_component(bundle_name "${bundle}" NAME)
  file(GLOB_RECURSE inside RELATIVE "${bundle}" "${bundle}/*")
  if(NOT inside)
    fail("the bundle ${bundle} is empty")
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
  fail("no factory presets in ${PRESETS}")
endif()

# Installs into prefix with HOME at the scratch home and checks that the files below root are
# exactly the ones given: those installed, and the ones that were there before (ARGN).
function(check_install prefix root vst3 vst data)
  execute_process(
    COMMAND "${CMAKE_COMMAND}" -E env --unset=XDG_DATA_HOME --unset=DESTDIR "HOME=${WORK}/home"
            "${CMAKE_COMMAND}" --install "${BUILD}" --prefix "${prefix}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "${out}${err}")
  if(NOT rc EQUAL 0)
    fail("cmake --install --prefix ${prefix} exited with ${rc}")
  endif()
  set(expected ${ARGN})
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
    fail("installed below ${root}:\n  ${found_text}\nexpected:\n  ${expected_text}")
  endif()
endfunction()

# Every file and folder below root, as paths relative to it.
function(tree root out)
  file(GLOB_RECURSE entries LIST_DIRECTORIES true RELATIVE "${root}" "${root}/*")
  list(SORT entries)
  set(${out} "${entries}" PARENT_SCOPE)
endfunction()

# The uninstall of the last installation: afterwards the tree below root is the one it was
# before the installation; "none" when root itself was made by the installation.
function(check_uninstall root before)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DBUILD=${BUILD}" -P "${UNINSTALL}"
    OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  message(STATUS "${out}${err}")
  if(NOT rc EQUAL 0)
    fail("the uninstall exited with ${rc}")
  endif()
  if(before STREQUAL "none")
    if(EXISTS "${root}")
      tree("${root}" left)
      fail("after the uninstall ${root}, which the installation made, is still there: ${left}")
    endif()
    return()
  endif()
  tree("${root}" after)
  if(NOT after STREQUAL before)
    string(REPLACE ";" "\n  " after_text "${after}")
    string(REPLACE ";" "\n  " before_text "${before}")
    fail("after the uninstall below ${root}:\n  ${after_text}\nbefore the installation:\n  ${before_text}")
  endif()
endfunction()

# A system prefix: <prefix>/lib/vst3, <prefix>/lib/vst, <prefix>/share; the home stays empty.
# The uninstall leaves no folder the installation made.
check_install("${WORK}/system" "${WORK}/system" "lib/vst3" "lib/vst" "share")
file(GLOB home_entries "${WORK}/home/*")
if(home_entries)
  fail("a system installation wrote into the home: ${home_entries}")
endif()
check_uninstall("${WORK}/system" none)

# A prefix in the home: ~/.vst3, ~/.vst and the user's data folder. The user already has
# another plug-in in ~/.vst3 and ~/.vst and a preset of their own in the preset folder;
# installing twice over them and uninstalling once leaves exactly those.
set(users .vst3/Other.vst3/Contents/x86_64-linux/Other.so .vst/Other.so
          .local/share/Veskara/Zuna/Presets/User/Mine.rsq)
foreach(f IN LISTS users)
  get_filename_component(dir "${WORK}/home/${f}" DIRECTORY)
  file(MAKE_DIRECTORY "${dir}")
  file(WRITE "${WORK}/home/${f}" "the user's\n")
endforeach()
tree("${WORK}/home" before)
check_install("${WORK}/home/.local" "${WORK}/home" ".vst3" ".vst" ".local/share" ${users})
check_install("${WORK}/home/.local" "${WORK}/home" ".vst3" ".vst" ".local/share" ${users})
check_uninstall("${WORK}/home" "${before}")
# Into an empty home: every folder the installation made goes too.
file(REMOVE_RECURSE "${WORK}/home")
file(MAKE_DIRECTORY "${WORK}/home")
check_install("${WORK}/home/.local" "${WORK}/home" ".vst3" ".vst" ".local/share")
check_uninstall("${WORK}/home" "")

# With nothing recorded the uninstall says so, fails and removes nothing.
file(WRITE "${WORK}/home/.vst3/Other.so" "the user's\n")
execute_process(COMMAND "${CMAKE_COMMAND}" "-DBUILD=${BUILD}" -P "${UNINSTALL}"
  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(rc EQUAL 0 OR NOT err MATCHES "Nothing to uninstall" OR NOT EXISTS "${WORK}/home/.vst3/Other.so")
  fail("an uninstall without a record exited with ${rc}:\n${out}${err}")
endif()
restore_records()
file(REMOVE_RECURSE "${WORK}")
