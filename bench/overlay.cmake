# Paint cost of the waveform and the overlay, and the CPU an idle overlay uses.
# Run under Xvfb for the CPU figure: tests/support/run-with-env build/bench/bench_overlay
add_executable(bench_overlay ${CMAKE_CURRENT_LIST_DIR}/bench_overlay.cpp)
target_link_libraries(bench_overlay PRIVATE voxlark_ui)
voxlark_warnings(bench_overlay)

# The minimal Qt tray program that bench/app_e2e.py measures Voxlark's idle cost against.
add_executable(idle_tray ${CMAKE_CURRENT_LIST_DIR}/idle_tray.cpp)
target_link_libraries(idle_tray PRIVATE Qt6::Widgets)
voxlark_warnings(idle_tray)
