# The dictionary dialog, the setup wizard and the start-up download: widget tests on the
# offscreen platform over a private data folder (the download against a loopback server).
set(WIZARD_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/wizard)
set(WIZARD_TEST_SUPPORT ${WIZARD_TEST_DIR}/wizard_main.cpp ${WIZARD_TEST_DIR}/wizard_test_support.cpp)
voxlark_add_test(NAME test_dictionary_dialog LABELS unit
  SOURCES ${WIZARD_TEST_SUPPORT} ${WIZARD_TEST_DIR}/test_dictionary_dialog.cpp
  LIBS voxlark_ui voxlark_platform_fake Qt6::Test)
