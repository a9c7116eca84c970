voxlark_add_test(NAME test_helpers LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_helpers.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
