pelorin_add_fuzzer(request_profile_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_profile_fuzzer.cpp
  LIBS pelorin_program_support)
# The server's web configuration and the basic-auth header (Linux only, as the server).
pelorin_add_fuzzer(web_config_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/web_config_fuzzer.cpp
  LIBS pelorin_server)

pelorin_add_fuzzer(scan_query_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/scan_query_fuzzer.cpp
  LIBS pelorin_server)
