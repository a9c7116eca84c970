# The program end to end under tests/support/run-with-env: Xvfb, the virtual microphone, a
# loopback provider and an editor in another process (paste_target, from the delivery tests).
set(APP_E2E_DIR ${CMAKE_CURRENT_LIST_DIR})
add_library(voxlark_app_harness STATIC ${APP_E2E_DIR}/app_harness.cpp)
target_link_libraries(voxlark_app_harness PUBLIC voxlark_test_support Qt6::Core)
voxlark_warnings(voxlark_app_harness)

# Dictations with the virtual microphone: into the editor, driven by the control commands,
# into real programs, and the desktop notifications they give.
voxlark_add_test(NAME test_app_dictation LABELS e2e x11 audio TIMEOUT 240
  SOURCES ${APP_E2E_DIR}/test_dictation.cpp ${APP_E2E_DIR}/test_control_commands.cpp
          ${APP_E2E_DIR}/test_dictation_programs.cpp ${APP_E2E_DIR}/test_desktop_notifications.cpp
          ${APP_E2E_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_app_harness voxlark_platform_fake Qt6::Network)
add_dependencies(test_app_dictation voxlark paste_target)

# The program's start and end, and what keeps it from starting.
voxlark_add_test(NAME test_app_start LABELS e2e x11 TIMEOUT 400
  SOURCES ${APP_E2E_DIR}/test_app_lifecycle.cpp ${APP_E2E_DIR}/test_startup_lockouts.cpp
          ${APP_E2E_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_app_harness)
add_dependencies(test_app_start voxlark)
