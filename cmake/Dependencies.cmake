# Third-party libraries: Debian 12's packages on Linux (scripts/setup); for Windows the same
# libraries cross-built from Debian's sources into a prefix (scripts/setup-windows,
# cmake/toolchains/windows-mingw.cmake).
set(_voxlark_qt_components Core Gui Widgets Network)
if(NOT WIN32)
  list(APPEND _voxlark_qt_components DBus)
endif()
if(VOXLARK_BUILD_TESTS)
  list(APPEND _voxlark_qt_components Test)
endif()
find_package(Qt6 REQUIRED COMPONENTS ${_voxlark_qt_components})
find_package(nlohmann_json 3 REQUIRED)
find_package(spdlog REQUIRED)
find_package(CURL REQUIRED)
find_package(LibArchive REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(PORTAUDIO REQUIRED IMPORTED_TARGET portaudio-2.0)

if(NOT WIN32)
  # The Secret Service through QtKeychain; Windows uses the Credential Manager directly.
  find_package(Qt6Keychain REQUIRED)
  find_package(X11 REQUIRED COMPONENTS Xtst Xi)
  pkg_check_modules(XCB REQUIRED IMPORTED_TARGET xcb xcb-xtest xcb-keysyms xcb-xinput xcb-xkb xcb-res)
  pkg_check_modules(ALSA IMPORTED_TARGET alsa)
endif()
