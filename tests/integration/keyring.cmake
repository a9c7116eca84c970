# Credential store against a real gnome-keyring (run under tests/support/run-with-env).
voxlark_add_test(NAME test_keyring LABELS keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyring.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
# The same code when no Secret Service can be reached at all.
voxlark_add_test(NAME test_keyring_unreachable LABELS keyring
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_keyring_unreachable.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
