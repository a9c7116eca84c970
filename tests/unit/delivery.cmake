# Text delivery over the in-memory clipboard and key injector.
voxlark_add_test(NAME test_text_delivery LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_text_delivery.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
