pelorin_add_fuzzer(request_profile_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_profile_fuzzer.cpp
  LIBS pelorin_program_support)
