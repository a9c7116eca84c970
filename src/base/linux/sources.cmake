# The Linux half of the base library's folder facts (src/CMakeLists.txt includes this file
# on Linux): added to voxlark_base.
target_sources(voxlark_base PRIVATE ${CMAKE_CURRENT_LIST_DIR}/paths_linux.cpp)
