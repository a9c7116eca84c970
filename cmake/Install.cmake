# Install rules and the Debian package (CPack). The installed layout:
#   bin/voxlark                            the program
#   libexec/voxlark/whisper-cli            the offline engine, where the program looks beside itself
#   share/voxlark/                         the program's resource files (get_resource_base)
#   share/applications/<app id>.desktop    the desktop entry
#   share/metainfo/<app id>.metainfo.xml   AppStream data
#   share/icons/hicolor/*/apps/<app id>.*  the icon, drawn from tools/icon at build time
#   share/doc/voxlark/                     the licences
if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/InstallWindows.cmake)
  return()
endif()

include(GNUInstallDirs)
set(VOXLARK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/voxlark)

install(TARGETS voxlark RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# The engine target comes from the offline engine's build (cmake/Engine.cmake) when it is on.
if(TARGET voxlark_engine)
  install(PROGRAMS ${VOXLARK_ENGINE_BINARY} DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/voxlark)
endif()

set(VOXLARK_RESOURCE_DIR ${CMAKE_INSTALL_DATADIR}/voxlark)
install(FILES resources/icon.png DESTINATION ${VOXLARK_RESOURCE_DIR}/resources)
install(FILES src/ui/icons/app.ico src/ui/icons/app_icon_256.png DESTINATION ${VOXLARK_RESOURCE_DIR}/src/ui/icons)
install(FILES THIRD_PARTY_LICENSES.txt DESTINATION ${VOXLARK_RESOURCE_DIR})
install(FILES LICENSE THIRD_PARTY_LICENSES.txt DESTINATION ${VOXLARK_DOC_DIR})

if(UNIX AND NOT APPLE)
  set(VOXLARK_LINUX_DIR ${CMAKE_BINARY_DIR}/linux)
  configure_file(resources/linux/voxlark.desktop.in ${VOXLARK_LINUX_DIR}/${VOXLARK_APP_ID}.desktop @ONLY)
  configure_file(resources/linux/voxlark.metainfo.xml.in ${VOXLARK_LINUX_DIR}/${VOXLARK_APP_ID}.metainfo.xml @ONLY)
  configure_file(resources/linux/copyright ${VOXLARK_LINUX_DIR}/copyright COPYONLY)
  install(FILES ${VOXLARK_LINUX_DIR}/${VOXLARK_APP_ID}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${VOXLARK_LINUX_DIR}/${VOXLARK_APP_ID}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
  install(FILES ${VOXLARK_LINUX_DIR}/copyright DESTINATION ${VOXLARK_DOC_DIR})
  # The manual page, compressed as Debian installs them (-n: no time stamp, the same bytes each build).
  configure_file(resources/linux/voxlark.1.in ${VOXLARK_LINUX_DIR}/voxlark.1 @ONLY)
  add_custom_command(OUTPUT ${VOXLARK_LINUX_DIR}/voxlark.1.gz
    COMMAND gzip -9nkf ${VOXLARK_LINUX_DIR}/voxlark.1
    DEPENDS ${VOXLARK_LINUX_DIR}/voxlark.1
    COMMENT "Compressing the manual page")
  add_custom_target(voxlark_manual ALL DEPENDS ${VOXLARK_LINUX_DIR}/voxlark.1.gz)
  install(FILES ${VOXLARK_LINUX_DIR}/voxlark.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

  # The icon theme's sizes, drawn from the same vector shapes as the program's own icons.
  if(NOT CMAKE_CROSSCOMPILING)
    set(VOXLARK_HICOLOR_SIZES 16 22 24 32 48 64 128 256 512)
    set(VOXLARK_HICOLOR_DIR ${VOXLARK_LINUX_DIR}/hicolor)
    set(_voxlark_icons ${VOXLARK_HICOLOR_DIR}/scalable/apps/${VOXLARK_APP_ID}.svg)
    foreach(size ${VOXLARK_HICOLOR_SIZES})
      list(APPEND _voxlark_icons ${VOXLARK_HICOLOR_DIR}/${size}x${size}/apps/${VOXLARK_APP_ID}.png)
    endforeach()
    add_custom_command(OUTPUT ${_voxlark_icons}
      COMMAND voxlark_draw_icon --hicolor ${VOXLARK_HICOLOR_DIR} ${VOXLARK_APP_ID}
      DEPENDS voxlark_draw_icon
      COMMENT "Drawing the icon theme's sizes")
    add_custom_target(voxlark_icons ALL DEPENDS ${_voxlark_icons})
    install(DIRECTORY ${VOXLARK_HICOLOR_DIR} DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)
  endif()
endif()

# --- Debian package: `cpack -G DEB` in a build folder (scripts/package does it all) ---------
set(VOXLARK_PACKAGE_MAINTAINER "The Voxlark authors <maintainers@voxlark.example>" CACHE STRING
  "Maintainer field of the Debian package")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME voxlark)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR "The Voxlark authors")
set(CPACK_PACKAGE_CONTACT "${VOXLARK_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Dictation into any application with a global hotkey")
set(CPACK_PACKAGE_DESCRIPTION
  "Voxlark sits in the notification area and keeps a small overlay on screen. Press the\n"
  "global hotkey in any application and speak, then press it again: Voxlark turns the\n"
  "recording into text with a speech-to-text service (OpenAI, Azure OpenAI, Groq,\n"
  "OpenRouter, the Sakura AI Engine, a local or custom server) or its offline whisper.cpp\n"
  "engine, optionally rewrites it with an LLM prompt, and pastes it where you type.\n"
  "`voxlark toggle` does the same from a desktop shortcut or a script.")
list(JOIN CPACK_PACKAGE_DESCRIPTION "" CPACK_PACKAGE_DESCRIPTION)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "${VOXLARK_WEBSITE_URL}")
set(CPACK_DEBIAN_COMPRESSION_TYPE xz)
# Dependencies computed from the shared libraries the programs link (dpkg-shlibdeps), plus
# what is only used at run time: a Secret Service for the keys and an ALSA route to the
# sound server for the microphone.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "gnome-keyring | keepassxc, pipewire-alsa | libasound2-plugins")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "fonts-noto-cjk")
include(CPack)
