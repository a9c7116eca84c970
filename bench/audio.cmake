# Run inside the test environment: tests/support/run-with-env build/bench/bench_audio
add_executable(bench_audio ${CMAKE_CURRENT_LIST_DIR}/bench_audio.cpp)
target_link_libraries(bench_audio PRIVATE voxlark_core PkgConfig::PORTAUDIO)
voxlark_warnings(bench_audio)
