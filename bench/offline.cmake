# Offline transcription through Voxlark against whisper-cli alone (needs the engine and the
# generated test model): build/bench/bench_offline [RUNS] [WAV]
if(TARGET voxlark_engine AND TARGET whisper_test_model)
  add_executable(bench_offline ${CMAKE_CURRENT_LIST_DIR}/bench_offline.cpp)
  target_link_libraries(bench_offline PRIVATE voxlark_core Qt6::Core)
  target_compile_definitions(bench_offline PRIVATE
    VOXLARK_ENGINE_BINARY="${VOXLARK_ENGINE_BINARY}"
    VOXLARK_TEST_MODEL="${CMAKE_BINARY_DIR}/tests/models/ggml-test-tiny.bin")
  add_dependencies(bench_offline voxlark_engine whisper_test_model)
  voxlark_warnings(bench_offline)
endif()
