# Runs at install time (see ZunaInstall.cmake) with ZUNA_INSTALL_BUNDLE (the .vst3 bundle),
# ZUNA_INSTALL_VST2 (the VST 2 library) and ZUNA_INSTALL_PRESETS (the factory preset folder,
# may be empty).
#
# A prefix inside the installing user's home is a user installation: the bundle goes to
# ~/.vst3, the VST 2 library to ~/.vst and the presets to the user's XDG data folder
# ($XDG_DATA_HOME, else ~/.local/share). Any other prefix installs below itself:
# <prefix>/lib/vst3, <prefix>/lib/vst and <prefix>/share. The presets land in
# <data>/Veskara/Zuna/Presets, where the plug-in reads them. DESTDIR is honoured.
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

file(INSTALL DESTINATION "${zuna_vst3}" TYPE DIRECTORY FILES "${ZUNA_INSTALL_BUNDLE}" USE_SOURCE_PERMISSIONS)
file(INSTALL DESTINATION "${zuna_vst}" TYPE MODULE FILES "${ZUNA_INSTALL_VST2}")
if(ZUNA_INSTALL_PRESETS)
  file(INSTALL DESTINATION "${zuna_data}/Veskara/Zuna" TYPE DIRECTORY FILES "${ZUNA_INSTALL_PRESETS}")
endif()
