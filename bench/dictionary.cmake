# build/bench/bench_dictionary: load and save times of large dictionaries.
add_executable(bench_dictionary ${CMAKE_CURRENT_LIST_DIR}/bench_dictionary.cpp)
target_link_libraries(bench_dictionary PRIVATE voxlark_core)
voxlark_warnings(bench_dictionary)
