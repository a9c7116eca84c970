voxlark_add_test(NAME test_hotkey_parser LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
voxlark_add_test(NAME test_hotkey_manager LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_manager.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
