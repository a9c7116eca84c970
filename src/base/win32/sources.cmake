# The Windows half of the base library (src/CMakeLists.txt includes this file on Windows):
# the folder facts and the UTF-16 text helpers, with their definitions and libraries, added
# to voxlark_base.
target_sources(voxlark_base PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/paths_win32.cpp ${CMAKE_CURRENT_LIST_DIR}/win32_text.h)
target_compile_definitions(voxlark_base PRIVATE ${VOXLARK_WIN32_DEFINITIONS})
target_link_libraries(voxlark_base PRIVATE shell32 ole32)
