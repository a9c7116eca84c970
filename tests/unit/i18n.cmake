voxlark_add_test(NAME test_i18n LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_i18n.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
