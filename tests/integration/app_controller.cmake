# The controller in-process on the X server with the platform fakes for hotkeys and cues
# (run under tests/support/run-with-env; the recorder uses the virtual microphone).
voxlark_add_test(NAME test_app_controller LABELS x11 audio TIMEOUT 120
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_app_controller.cpp
  LIBS voxlark_shell voxlark_platform_fake)
