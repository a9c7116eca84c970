# The cache key of the Windows libraries (scripts/setup-windows): a shell test, no display.
add_test(NAME WindowsPrefix.KeyedByThePinsAndTheCompiler COMMAND ${CMAKE_CURRENT_LIST_DIR}/windows_prefix.sh)
set_tests_properties(WindowsPrefix.KeyedByThePinsAndTheCompiler PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
