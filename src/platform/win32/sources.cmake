# The Windows backend of the platform layer (src/CMakeLists.txt includes this file on
# Windows): its sources, definitions and libraries, added to voxlark_platform.
file(GLOB PLATFORM_WIN32_SOURCES CONFIGURE_DEPENDS
  ${CMAKE_CURRENT_LIST_DIR}/*.cpp ${CMAKE_CURRENT_LIST_DIR}/*.h)
target_sources(voxlark_platform PRIVATE ${PLATFORM_WIN32_SOURCES})
target_compile_definitions(voxlark_platform PRIVATE ${VOXLARK_WIN32_DEFINITIONS})
target_link_libraries(voxlark_platform PRIVATE user32 advapi32 winmm shell32 kernel32 ole32)
