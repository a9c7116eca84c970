# The fake whisper.cpp program that the offline engine's tests run as a real child process.
if(NOT TARGET fake_whisper)
  add_executable(fake_whisper ${CMAKE_CURRENT_LIST_DIR}/../support/fake_whisper/fake_whisper.cpp)
  voxlark_warnings(fake_whisper)
endif()

# The offline engine: its folders and archives, the download, and transcriptions through the
# fake whisper program.
voxlark_add_test(NAME test_offline LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/../unit/test_offline_engine.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_offline_transcribe.cpp ${CMAKE_CURRENT_LIST_DIR}/test_offline_download.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_offline_transcription.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
add_dependencies(test_offline fake_whisper)
