voxlark_add_test(NAME test_first_run LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_first_run.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_app_harness
  TIMEOUT 180)
add_dependencies(test_first_run voxlark)
