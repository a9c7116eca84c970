# Hotkeys and the keyboard hook against a real X server (run under tests/support/run-with-env).
add_executable(x11_grab_holder ${CMAKE_CURRENT_LIST_DIR}/x11_grab_holder.cpp)
target_link_libraries(x11_grab_holder PRIVATE PkgConfig::XCB)
voxlark_warnings(x11_grab_holder)

voxlark_add_test(NAME test_hotkeys_x11 LABELS x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_hotkeys_x11.cpp ${CMAKE_CURRENT_LIST_DIR}/x11_main.cpp
  LIBS Qt6::Widgets PkgConfig::XCB)
add_dependencies(test_hotkeys_x11 x11_grab_holder)
target_compile_definitions(test_hotkeys_x11 PRIVATE X11_GRAB_HOLDER="$<TARGET_FILE:x11_grab_holder>")
