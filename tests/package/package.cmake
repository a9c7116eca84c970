# The Debian package end to end (label package; see test_package.cpp). One test process runs
# every check in order, since they share the one installation; the first run of a machine
# makes the Debian root and downloads the packages, later runs reuse them from the build tree.
add_executable(test_package ${CMAKE_CURRENT_LIST_DIR}/test_package.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
target_link_libraries(test_package PRIVATE voxlark_test_support GTest::gtest)
if(TARGET voxlark_engine)
  target_compile_definitions(test_package PRIVATE VOXLARK_EXPECT_ENGINE=true)
else()
  target_compile_definitions(test_package PRIVATE VOXLARK_EXPECT_ENGINE=false)
endif()
voxlark_warnings(test_package)
add_test(NAME package_install COMMAND test_package)
set_tests_properties(package_install PROPERTIES LABELS package TIMEOUT 2400)
