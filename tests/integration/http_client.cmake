voxlark_add_test(NAME test_http_client LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http_client.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
