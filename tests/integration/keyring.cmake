# Credential store against a real gnome-keyring (run under tests/support/run-with-env), and
# the same code when no Secret Service can be reached at all.
voxlark_add_test(NAME test_keyring LABELS keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyring.cpp ${CMAKE_CURRENT_LIST_DIR}/test_keyring_unreachable.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
# A keyring that was never unlocked, with a display for the unlock prompt that nobody answers.
add_executable(test_keyring_locked ${CMAKE_CURRENT_LIST_DIR}/test_keyring_locked.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
target_link_libraries(test_keyring_locked PRIVATE voxlark_test_support GTest::gtest)
voxlark_warnings(test_keyring_locked)
# Its unlock prompt shows on an X server of its own (tests/support/own-session).
add_test(NAME keyring_locked_prompt_times_out
  COMMAND ${CMAKE_CURRENT_LIST_DIR}/../support/own-session -- dbus-run-session -- sh -c
    "export HOME=\"$(mktemp -d)\" && gnome-keyring-daemon --start --components=secrets >/dev/null && \"$0\"; rc=$?; rm -rf \"$HOME\"; exit $rc"
    $<TARGET_FILE:test_keyring_locked>)
set_tests_properties(keyring_locked_prompt_times_out PROPERTIES
  LABELS keyring TIMEOUT 120 ENVIRONMENT "VOXLARK_LOCKED_KEYRING=1")
