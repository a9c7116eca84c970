# Text delivery on a real X server (run under tests/support/run-with-env): a separate
# editor process receives the text; xclip checks the clipboard from outside.
add_executable(paste_target ${CMAKE_CURRENT_LIST_DIR}/programs/paste_target.cpp)
target_link_libraries(paste_target PRIVATE Qt6::Widgets)
voxlark_warnings(paste_target)

voxlark_add_test(NAME test_delivery_x11 LABELS x11
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_delivery_x11.cpp ${CMAKE_CURRENT_LIST_DIR}/main_xcb.cpp
  LIBS Qt6::Gui)
add_dependencies(test_delivery_x11 paste_target)

# Pasting into real programs from Debian (xterm, xfce4-terminal, mousepad, CopyQ) under
# openbox.
voxlark_add_test(NAME test_paste_programs LABELS e2e x11 TIMEOUT 240
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_paste_programs.cpp ${CMAKE_CURRENT_LIST_DIR}/main_xcb.cpp
  LIBS Qt6::Gui)
add_dependencies(test_paste_programs paste_target)

# Pasting into Wine's notepad (label wine: Wine starts slowly; the test skips without Wine).
voxlark_add_test(NAME test_paste_wine LABELS x11 wine TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_paste_wine.cpp ${CMAKE_CURRENT_LIST_DIR}/main_xcb.cpp
  LIBS Qt6::Gui)
