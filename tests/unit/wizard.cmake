# The dictionary dialog, the setup wizard and the start-up download: widget tests on the
# offscreen platform over a private data folder (the download against a loopback server).
set(WIZARD_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/wizard)
set(WIZARD_TEST_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/../support/mains/gui_main.cpp ${WIZARD_TEST_DIR}/wizard_test_support.cpp)
voxlark_add_test(NAME test_wizard LABELS unit
  SOURCES ${WIZARD_TEST_SUPPORT} ${WIZARD_TEST_DIR}/test_dictionary_dialog.cpp ${WIZARD_TEST_DIR}/test_setup_wizard.cpp
          ${WIZARD_TEST_DIR}/test_startup_download.cpp
  LIBS voxlark_shell voxlark_platform_fake LibArchive::LibArchive Qt6::Test)
# The engine archive served to the download holds the fake whisper program.
if(TARGET fake_whisper)
  add_dependencies(test_wizard fake_whisper)
endif()
