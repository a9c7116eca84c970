# The provider catalogue and the configuration store (its secrets in the credential store).
voxlark_add_test(NAME test_config LABELS unit
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_providers.cpp ${CMAKE_CURRENT_LIST_DIR}/test_config_manager.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_config_secrets.cpp ${CMAKE_CURRENT_LIST_DIR}/test_settings_keys.cpp
          ${CMAKE_CURRENT_LIST_DIR}/config_test_support.h
          ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
