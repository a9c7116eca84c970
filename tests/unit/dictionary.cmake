voxlark_add_test(NAME test_dictionary LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_dictionary.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
