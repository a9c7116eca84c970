voxlark_add_test(NAME test_offline_engine LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_offline_engine.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
