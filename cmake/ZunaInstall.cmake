# cmake --install: both editions' plug-ins go where Linux hosts look for them and the factory
# presets into the XDG data folder. Where that is depends on the prefix given at install
# time, so the rule is a script (ZunaInstallPlugins.cmake) that runs then.
set(zuna_install_presets "")
if(TARGET zuna_factory_presets)
  set(zuna_install_presets "${ZUNA_FACTORY_PRESETS_DIR}")
endif()
install(CODE "
  set(ZUNA_INSTALL_BUNDLES \"${ZUNA_BUNDLE_DIR};${ZUNA_FX_BUNDLE_DIR}\")
  set(ZUNA_INSTALL_VST2 \"$<TARGET_FILE:ZunaVst2>;$<TARGET_FILE:ZunaFXVst2>\")
  set(ZUNA_INSTALL_PRESETS \"${zuna_install_presets}\")
  set(ZUNA_INSTALL_FOLDER_RECORD \"${CMAKE_BINARY_DIR}/install_folders.txt\")
  include(\"${CMAKE_CURRENT_LIST_DIR}/ZunaInstallPlugins.cmake\")
")

# cmake --build <build> --target uninstall: removes what the last cmake --install of this build
# wrote (install_manifest.txt) and the folders it made, nothing else.
add_custom_target(uninstall
  COMMAND "${CMAKE_COMMAND}" "-DBUILD=${CMAKE_BINARY_DIR}" -P "${CMAKE_CURRENT_LIST_DIR}/ZunaUninstall.cmake"
  VERBATIM)
