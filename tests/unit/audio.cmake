voxlark_add_test(NAME test_audio_units LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_units.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
