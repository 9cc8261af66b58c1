# Runs at install time (see ZunaInstall.cmake) with ZUNA_INSTALL_BUNDLES (the .vst3 bundles
# of both editions), ZUNA_INSTALL_VST2 (their VST 2 libraries), ZUNA_INSTALL_PRESETS (the
# instrument's factory preset folder, may be empty; the effect edition has none) and
# ZUNA_INSTALL_FOLDER_RECORD (the file that lists the folders the installation made).
#
# A prefix inside the installing user's home is a user installation: the bundles go to
# ~/.vst3, the VST 2 libraries to ~/.vst and the presets to the user's XDG data folder
# ($XDG_DATA_HOME, else ~/.local/share). Any other prefix installs below itself:
# <prefix>/lib/vst3, <prefix>/lib/vst and <prefix>/share. The presets land in
# <data>/Veskara/Zuna/Presets, where the plug-in reads them. The plug-ins read nothing else
# at run time: their banks, impulse responses and images are inside them. DESTDIR is
# honoured.
get_filename_component(zuna_prefix "${CMAKE_INSTALL_PREFIX}" ABSOLUTE)
set(zuna_home "$ENV{HOME}")
set(zuna_user FALSE)
if(zuna_home AND IS_ABSOLUTE "${zuna_home}" AND NOT zuna_home STREQUAL "/")
  get_filename_component(zuna_home "${zuna_home}" ABSOLUTE)
  string(FIND "${zuna_prefix}/" "${zuna_home}/" zuna_at)
  if(zuna_at EQUAL 0)
    set(zuna_user TRUE)
  endif()
endif()

if(zuna_user)
  set(zuna_vst3 "${zuna_home}/.vst3")
  set(zuna_vst "${zuna_home}/.vst")
  if(IS_ABSOLUTE "$ENV{XDG_DATA_HOME}")
    set(zuna_data "$ENV{XDG_DATA_HOME}")
  else()
    set(zuna_data "${zuna_home}/.local/share")
  endif()
else()
  set(zuna_vst3 "${zuna_prefix}/lib/vst3")
  set(zuna_vst "${zuna_prefix}/lib/vst")
  set(zuna_data "${zuna_prefix}/share")
endif()

# The folders this installation makes, for the uninstall (cmake/ZunaUninstall.cmake): CMake's
# install_manifest.txt lists files only. A folder counts when it does not exist yet: the
# destinations and their parents up to the first that exists, and every folder of a bundle
# and of the preset tree. What an earlier installation made stays on the list while it exists.
set(zuna_made "")
if(EXISTS "${ZUNA_INSTALL_FOLDER_RECORD}")
  file(STRINGS "${ZUNA_INSTALL_FOLDER_RECORD}" zuna_recorded)
  foreach(dir IN LISTS zuna_recorded)
    if(IS_DIRECTORY "${dir}")
      list(APPEND zuna_made "${dir}")
    endif()
  endforeach()
endif()
function(zuna_note_folder dir)
  while(dir AND NOT EXISTS "${dir}")
    list(APPEND zuna_made "${dir}")
    get_filename_component(dir "${dir}" DIRECTORY)
  endwhile()
  set(zuna_made "${zuna_made}" PARENT_SCOPE)
endfunction()
# Every folder of the tree source, as it lands in destination.
function(zuna_note_tree source destination)
  get_filename_component(name "${source}" NAME)
  zuna_note_folder("$ENV{DESTDIR}${destination}/${name}")
  file(GLOB_RECURSE inside LIST_DIRECTORIES true RELATIVE "${source}" "${source}/*")
  foreach(entry IN LISTS inside)
    if(IS_DIRECTORY "${source}/${entry}")
      zuna_note_folder("$ENV{DESTDIR}${destination}/${name}/${entry}")
    endif()
  endforeach()
  set(zuna_made "${zuna_made}" PARENT_SCOPE)
endfunction()
foreach(bundle IN LISTS ZUNA_INSTALL_BUNDLES)
  zuna_note_tree("${bundle}" "${zuna_vst3}")
endforeach()
zuna_note_folder("$ENV{DESTDIR}${zuna_vst}")
if(ZUNA_INSTALL_PRESETS)
  zuna_note_tree("${ZUNA_INSTALL_PRESETS}" "${zuna_data}/Veskara/Zuna")
endif()
list(REMOVE_DUPLICATES zuna_made)
string(REPLACE ";" "\n" zuna_made_text "${zuna_made}")
file(WRITE "${ZUNA_INSTALL_FOLDER_RECORD}" "${zuna_made_text}\n")

file(INSTALL DESTINATION "${zuna_vst3}" TYPE DIRECTORY FILES ${ZUNA_INSTALL_BUNDLES} USE_SOURCE_PERMISSIONS)
file(INSTALL DESTINATION "${zuna_vst}" TYPE MODULE FILES ${ZUNA_INSTALL_VST2})
if(ZUNA_INSTALL_PRESETS)
  file(INSTALL DESTINATION "${zuna_data}/Veskara/Zuna" TYPE DIRECTORY FILES "${ZUNA_INSTALL_PRESETS}")
endif()
