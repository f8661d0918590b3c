# What every suite and the benchmarks share: temporary directories and the fixture files
# (tests/fixtures), child processes with the PLC simulator (sim/) and the helper scripts of
# tests/peer, and run_proxy, which delays and counts a client's requests. Included from tests/
# and bench/, which may be built without the other.
if(NOT TARGET pelorin_test_files)
  get_filename_component(PELORIN_FIXTURE_DIR ${CMAKE_CURRENT_LIST_DIR}/../fixtures ABSOLUTE)
  add_library(pelorin_test_files STATIC ${CMAKE_CURRENT_LIST_DIR}/test_files.cpp)
  target_include_directories(pelorin_test_files PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pelorin_test_files PRIVATE PELORIN_FIXTURE_DIR="${PELORIN_FIXTURE_DIR}")
  pelorin_target_defaults(pelorin_test_files)
endif()

if(NOT TARGET pelorin_test_processes)
  get_filename_component(PELORIN_PEER_DIR ${CMAKE_CURRENT_LIST_DIR}/../peer ABSOLUTE)
  get_filename_component(PELORIN_SIM_DIR ${CMAKE_CURRENT_LIST_DIR}/../../sim ABSOLUTE)
  add_library(pelorin_test_processes STATIC ${CMAKE_CURRENT_LIST_DIR}/process.cpp
                                            ${CMAKE_CURRENT_LIST_DIR}/peer_process.cpp)
  target_include_directories(pelorin_test_processes PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pelorin_test_processes
    PRIVATE PELORIN_PEER_DIR="${PELORIN_PEER_DIR}" PELORIN_SIM_DIR="${PELORIN_SIM_DIR}")
  pelorin_target_defaults(pelorin_test_processes)
endif()

if(NOT TARGET run_proxy)
  add_executable(run_proxy ${CMAKE_CURRENT_LIST_DIR}/run_proxy.cpp)
  pelorin_target_defaults(run_proxy)
endif()
