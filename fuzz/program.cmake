pelorin_add_fuzzer(request_profile_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_profile_fuzzer.cpp
          ${PROJECT_SOURCE_DIR}/tests/program/scripted_plc.cpp
          ${PROJECT_SOURCE_DIR}/tests/program/test_support.cpp
          ${PROJECT_SOURCE_DIR}/tests/support/test_files.cpp
  LIBS pelorin_core)
target_include_directories(request_profile_fuzzer PRIVATE ${PROJECT_SOURCE_DIR}/tests/program
                                                  ${PROJECT_SOURCE_DIR}/tests/support)
target_compile_definitions(request_profile_fuzzer PRIVATE
  PELORIN_FIXTURE_DIR="${PROJECT_SOURCE_DIR}/tests/fixtures")
