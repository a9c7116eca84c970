# Single instance, autostart entry and app theme; helper programs run as other processes
# (a second instance, a program in a folder with blanks, a fake desktop portal).
add_executable(integration_probe ${CMAKE_CURRENT_LIST_DIR}/programs/integration_probe.cpp)
target_link_libraries(integration_probe PRIVATE voxlark_core)
voxlark_warnings(integration_probe)

add_executable(fake_portal ${CMAKE_CURRENT_LIST_DIR}/programs/fake_portal.cpp)
target_link_libraries(fake_portal PRIVATE Qt6::Core Qt6::DBus)
voxlark_warnings(fake_portal)

# With the control socket's tests in the same program.
voxlark_add_test(NAME test_system_integration LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_system_integration.cpp ${CMAKE_CURRENT_LIST_DIR}/test_control_socket.cpp
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp)
add_dependencies(test_system_integration integration_probe fake_portal)
