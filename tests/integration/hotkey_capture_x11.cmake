# The hotkey capture dialog with the real global keyboard hook and xdotool (run under
# tests/support/run-with-env).
voxlark_add_test(NAME test_hotkey_capture_x11 LABELS x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_capture_x11.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_main.cpp
  LIBS voxlark_ui voxlark_platform_fake Qt6::Test)
