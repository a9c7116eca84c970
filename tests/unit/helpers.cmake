# The base library's helpers, the files Voxlark saves (also on a full disk), the stored fuzz
# inputs replayed, and the include layers: one program, each test still run in a process of
# its own.
voxlark_add_test(NAME test_base LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_helpers.cpp ${CMAKE_CURRENT_LIST_DIR}/test_full_disk.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_saved_files.cpp ${CMAKE_CURRENT_LIST_DIR}/test_fuzz_regressions.cpp
          ${CMAKE_SOURCE_DIR}/bench/fuzz/fuzz_targets.cpp ${CMAKE_CURRENT_LIST_DIR}/test_layers.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
target_include_directories(test_base PRIVATE ${CMAKE_SOURCE_DIR}/bench/fuzz)
