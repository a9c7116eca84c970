# The Linux/X11 backend of the platform layer (src/CMakeLists.txt includes this file on
# Linux): its sources, definitions and libraries, added to voxlark_platform.
file(GLOB PLATFORM_X11_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(voxlark_platform PRIVATE ${PLATFORM_X11_SOURCES})
target_link_libraries(voxlark_platform PRIVATE
  Qt6::DBus Qt6Keychain::Qt6Keychain X11::X11 X11::Xtst X11::Xi PkgConfig::XCB)
if(ALSA_FOUND)
  target_link_libraries(voxlark_platform PRIVATE PkgConfig::ALSA)
  target_compile_definitions(voxlark_platform PRIVATE VOXLARK_HAVE_ALSA=1)
endif()
