voxlark_add_test(NAME test_transcribe_command LABELS e2e
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_transcribe_command.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
add_dependencies(test_transcribe_command voxlark)
