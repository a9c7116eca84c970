# The manual page against the program's own help text: a shell test, no display.
if(UNIX AND NOT APPLE AND NOT CMAKE_CROSSCOMPILING)
  add_test(NAME ManualPage.RendersCleanAndDescribesEveryCommand
    COMMAND ${CMAKE_CURRENT_LIST_DIR}/manual_page.sh $<TARGET_FILE:voxlark> ${CMAKE_BINARY_DIR}/linux/voxlark.1)
  set_tests_properties(ManualPage.RendersCleanAndDescribesEveryCommand PROPERTIES LABELS unit SKIP_RETURN_CODE 77)
endif()
