# Hotkeys, the keyboard hook and the hotkey capture dialog with the real global keyboard hook
# against a real X server, keys from xdotool (run under tests/support/run-with-env).
add_executable(x11_grab_holder ${CMAKE_CURRENT_LIST_DIR}/x11_grab_holder.cpp)
target_link_libraries(x11_grab_holder PRIVATE PkgConfig::XCB)
voxlark_warnings(x11_grab_holder)

voxlark_add_test(NAME test_hotkeys_x11 LABELS x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkeys_x11.cpp ${CMAKE_CURRENT_LIST_DIR}/test_hotkey_capture_x11.cpp
          ${CMAKE_CURRENT_LIST_DIR}/x11_main.cpp
  LIBS voxlark_ui voxlark_platform_fake Qt6::Widgets Qt6::Test PkgConfig::XCB)
add_dependencies(test_hotkeys_x11 x11_grab_holder)
target_compile_definitions(test_hotkeys_x11 PRIVATE X11_GRAB_HOLDER="$<TARGET_FILE:x11_grab_holder>")
