# The Windows layout, in the installer's folder (%LOCALAPPDATA%\Programs\Voxlark) and the zip:
#   voxlark.exe                              the program (its DLLs and Qt plugins beside it:
#                                            scripts/deploy-windows)
#   libexec\voxlark\whisper-cli.exe          the offline engine, where the program looks beside itself
#   share\voxlark\                           the program's resource files (get_resource_base)
#   translations\qtbase_ja.qm                Qt's own texts in Japanese
#   LICENSE.txt, THIRD_PARTY_LICENSES.txt    the licences
install(TARGETS voxlark RUNTIME DESTINATION .)
if(TARGET voxlark_engine)
  install(PROGRAMS ${VOXLARK_ENGINE_BINARY} DESTINATION libexec/voxlark)
endif()
set(VOXLARK_RESOURCE_DIR share/voxlark)
install(FILES resources/icon.png DESTINATION ${VOXLARK_RESOURCE_DIR}/resources)
install(FILES src/ui/icons/app.ico src/ui/icons/app_icon_256.png DESTINATION ${VOXLARK_RESOURCE_DIR}/src/ui/icons)
install(FILES THIRD_PARTY_LICENSES.txt DESTINATION ${VOXLARK_RESOURCE_DIR})
install(FILES LICENSE DESTINATION . RENAME LICENSE.txt)
install(FILES THIRD_PARTY_LICENSES.txt DESTINATION .)
