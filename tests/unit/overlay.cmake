# Overlay, waveform, palettes and toast: widget tests on the offscreen platform.
set(OVERLAY_TEST_DIR ${CMAKE_CURRENT_LIST_DIR}/overlay)
voxlark_add_test(NAME test_overlay LABELS unit
  SOURCES ${OVERLAY_TEST_DIR}/overlay_main.cpp ${OVERLAY_TEST_DIR}/overlay_test_util.cpp
          ${OVERLAY_TEST_DIR}/test_palettes.cpp ${OVERLAY_TEST_DIR}/test_waveform_widget.cpp
          ${OVERLAY_TEST_DIR}/test_notification.cpp ${OVERLAY_TEST_DIR}/test_recording_overlay.cpp
          ${OVERLAY_TEST_DIR}/test_overlay_timers.cpp
  LIBS voxlark_ui Qt6::Test)
voxlark_add_test(NAME test_overlay_toast_focus LABELS x11
  SOURCES ${OVERLAY_TEST_DIR}/overlay_main.cpp ${OVERLAY_TEST_DIR}/test_notification_focus.cpp
  LIBS voxlark_ui Qt6::Test)
target_compile_definitions(test_overlay_toast_focus PRIVATE VOXLARK_TEST_WANTS_X11=1)
