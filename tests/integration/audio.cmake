# Recording from a real (virtual) microphone through PortAudio and PulseAudio; each test
# process starts its own PulseAudio server, so these run in parallel without hearing each other.
voxlark_add_test(NAME test_audio_capture LABELS audio TIMEOUT 180
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_audio_capture.cpp ${CMAKE_CURRENT_LIST_DIR}/pulse_server.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
