# The settings dialog's provider and hotkey tabs, the hotkey capture dialog and the offline
# download dialog: widget tests on the offscreen platform over a store in a temporary folder.
set(SETTINGS_PANELS_DIR ${CMAKE_CURRENT_LIST_DIR}/settings_panels)
set(SETTINGS_PANELS_SUPPORT ${SETTINGS_PANELS_DIR}/panel_test_support.h ${SETTINGS_PANELS_DIR}/model_server.h
    ${CMAKE_CURRENT_LIST_DIR}/../support/mains/gui_main.cpp)
voxlark_add_test(NAME test_settings_panels LABELS unit
  SOURCES ${SETTINGS_PANELS_DIR}/test_api_settings_tab.cpp ${SETTINGS_PANELS_DIR}/test_api_connection.cpp
          ${SETTINGS_PANELS_DIR}/test_hotkey_capture.cpp ${SETTINGS_PANELS_DIR}/test_offline_download_dialog.cpp
          ${SETTINGS_PANELS_DIR}/test_panel_screenshots.cpp ${SETTINGS_PANELS_SUPPORT}
  LIBS voxlark_ui voxlark_platform_fake Qt6::Test)
