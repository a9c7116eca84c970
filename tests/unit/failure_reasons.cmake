# The short reasons a failed dictation shows (formed in the application shell).
voxlark_add_test(NAME test_failure_reasons LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_failure_reasons.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_shell)
