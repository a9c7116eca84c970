# Hotkey texts and the hotkey manager over the in-memory hotkey service.
voxlark_add_test(NAME test_hotkeys LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_parser.cpp ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_manager.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
