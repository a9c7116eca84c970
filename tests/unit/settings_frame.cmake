# The settings dialog frame, the General, Transcription and LLM tabs and the prompt editor:
# widget tests on the offscreen platform over a configuration in a temporary folder.
set(SETTINGS_FRAME_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/settings_frame)
set(SETTINGS_FRAME_SUPPORT ${CMAKE_CURRENT_LIST_DIR}/../support/mains/gui_main.cpp
    ${SETTINGS_FRAME_TEST_DIR}/settings_test_support.cpp ${SETTINGS_FRAME_TEST_DIR}/settings_test_support.h)
voxlark_add_test(NAME test_settings_frame LABELS unit
  SOURCES ${SETTINGS_FRAME_SUPPORT} ${SETTINGS_FRAME_TEST_DIR}/test_general_transcription_tabs.cpp
          ${SETTINGS_FRAME_TEST_DIR}/test_llm_settings_tab.cpp ${SETTINGS_FRAME_TEST_DIR}/test_settings_dialog.cpp
          ${SETTINGS_FRAME_TEST_DIR}/test_settings_saved_files.cpp ${SETTINGS_FRAME_TEST_DIR}/test_settings_screenshots.cpp
  LIBS voxlark_ui voxlark_platform_fake Qt6::Test)
