pelorin_add_fuzzer(fuzz_request_profile
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_request_profile.cpp
          ${PROJECT_SOURCE_DIR}/tests/program/scripted_plc.cpp
          ${PROJECT_SOURCE_DIR}/tests/program/test_support.cpp
  LIBS pelorin_core)
target_include_directories(fuzz_request_profile PRIVATE ${PROJECT_SOURCE_DIR}/tests/program)
