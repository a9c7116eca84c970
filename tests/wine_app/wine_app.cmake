# The Windows program under Wine (label wine-app): built by `scripts/package --windows`,
# installed into a private prefix by tests/wine_app/run, which runs this program there. It is
# not one of ctest's tests: without the installed program and its Wine prefix it cannot run.
add_executable(test_wine_app ${CMAKE_CURRENT_LIST_DIR}/test_wine_app.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
target_link_libraries(test_wine_app PRIVATE voxlark_app_harness voxlark_test_support GTest::gtest)
target_include_directories(test_wine_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../support/whisper_model
  ${CMAKE_CURRENT_LIST_DIR}/../e2e)
voxlark_warnings(test_wine_app)
add_dependencies(test_wine_app voxlark whisper_test_model)
