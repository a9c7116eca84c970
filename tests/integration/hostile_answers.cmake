voxlark_add_test(NAME test_hostile_answers LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hostile_answers.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake TIMEOUT 300)
