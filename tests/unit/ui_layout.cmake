# Every window in English and Japanese, dark and light: no text cut off, Qt's own buttons in
# the interface language, the overlay footer's priorities, the emoji fall-backs. Widget tests
# on the offscreen platform over a private data folder; screenshots go to the build tree.
set(UI_LAYOUT_DIR ${CMAKE_CURRENT_LIST_DIR}/ui_layout)
# With them, screen readers' names for the sign-only buttons and the overlay's controls, in
# both languages.
voxlark_add_test(NAME test_ui_layout LABELS unit TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../support/mains/gui_main.cpp ${CMAKE_CURRENT_LIST_DIR}/wizard/wizard_test_support.cpp
          ${UI_LAYOUT_DIR}/layout_check.cpp ${UI_LAYOUT_DIR}/test_ui_layout.cpp ${UI_LAYOUT_DIR}/test_texts_and_signs.cpp
          ${UI_LAYOUT_DIR}/test_accessible_names.cpp
  LIBS voxlark_ui voxlark_platform_fake Qt6::Test)
