voxlark_add_test(NAME test_helpers LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_helpers.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
voxlark_add_test(NAME test_full_disk LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_full_disk.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
voxlark_add_test(NAME test_saved_files LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_saved_files.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
voxlark_add_test(NAME test_fuzz_regressions LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_fuzz_regressions.cpp ${CMAKE_SOURCE_DIR}/bench/fuzz/fuzz_targets.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
target_include_directories(test_fuzz_regressions PRIVATE ${CMAKE_SOURCE_DIR}/bench/fuzz)
voxlark_add_test(NAME test_layers LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_layers.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
