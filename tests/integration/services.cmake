# The services over loopback HTTP servers: the HTTP client, transcription, the LLM, the update
# check, and hostile answers to all of them.
voxlark_add_test(NAME test_services LABELS unit TIMEOUT 300
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/test_http_client.cpp ${CMAKE_CURRENT_LIST_DIR}/test_transcription.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_llm_service.cpp ${CMAKE_CURRENT_LIST_DIR}/test_version_checker.cpp
          ${CMAKE_CURRENT_LIST_DIR}/test_hostile_answers.cpp ${CMAKE_CURRENT_LIST_DIR}/../support/mains/core_main.cpp
  LIBS voxlark_platform_fake)
