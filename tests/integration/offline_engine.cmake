# The real whisper-cli (the voxlark_engine external project) on a model of the real format
# that make_whisper_model generates once per build (label "offline"; one dictation is e2e).
add_executable(make_whisper_model ${CMAKE_CURRENT_LIST_DIR}/../support/whisper_model/make_whisper_model.cpp)
target_include_directories(make_whisper_model PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/whisper_model)
target_compile_options(make_whisper_model PRIVATE -O2)
voxlark_warnings(make_whisper_model)

set(VOXLARK_TEST_MODEL ${CMAKE_BINARY_DIR}/tests/models/ggml-test-tiny.bin)
add_custom_command(OUTPUT ${VOXLARK_TEST_MODEL}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/tests/models
  COMMAND make_whisper_model ${VOXLARK_TEST_MODEL}
  DEPENDS make_whisper_model
  COMMENT "Generating the test whisper model")
add_custom_target(whisper_test_model ALL DEPENDS ${VOXLARK_TEST_MODEL})

if(TARGET voxlark_engine)
  set(_offline_definitions
    VOXLARK_ENGINE_BINARY="${VOXLARK_ENGINE_BINARY}"
    VOXLARK_TEST_MODEL="${VOXLARK_TEST_MODEL}")

  voxlark_add_test(NAME test_offline_real_engine LABELS offline TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_offline_real_engine.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
    LIBS voxlark_app_harness)
  target_include_directories(test_offline_real_engine PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/whisper_model
    ${CMAKE_CURRENT_LIST_DIR}/../e2e)
  target_compile_definitions(test_offline_real_engine PRIVATE ${_offline_definitions})
  add_dependencies(test_offline_real_engine voxlark voxlark_engine whisper_test_model)

  voxlark_add_test(NAME test_offline_dictation LABELS e2e x11 audio offline TIMEOUT 300
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/../e2e/test_offline_dictation.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
    LIBS voxlark_app_harness)
  target_include_directories(test_offline_dictation PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/whisper_model
    ${CMAKE_CURRENT_LIST_DIR}/../e2e)
  target_compile_definitions(test_offline_dictation PRIVATE ${_offline_definitions})
  add_dependencies(test_offline_dictation voxlark voxlark_engine whisper_test_model paste_target)
else()
  message(STATUS "Voxlark: no engine in this build, so the tests with the real whisper-cli (label offline) are left out")
endif()
