# Paint cost of the waveform and the overlay, and the CPU an idle overlay uses.
# Run under Xvfb for the CPU figure: tests/support/run-with-env build/bench/bench_overlay
add_executable(bench_overlay ${CMAKE_CURRENT_LIST_DIR}/bench_overlay.cpp)
target_link_libraries(bench_overlay PRIVATE voxlark_ui)
voxlark_warnings(bench_overlay)
