# What the suites, the benchmarks and the fuzz targets share, defined once for all of them from
# the top-level CMakeLists.txt.

# pelorin_support: temporary directories and the fixture files (tests/fixtures), child processes
# with the PLC simulator (sim/) and the helper scripts of tests/peer, the S7 frames and the
# scripted servers of the library's and the program's tests, the scan server's process.
get_filename_component(PELORIN_FIXTURE_DIR ${CMAKE_CURRENT_LIST_DIR}/../fixtures ABSOLUTE)
get_filename_component(PELORIN_PEER_DIR ${CMAKE_CURRENT_LIST_DIR}/../peer ABSOLUTE)
get_filename_component(PELORIN_SIM_DIR ${CMAKE_CURRENT_LIST_DIR}/../../sim ABSOLUTE)
find_package(Threads REQUIRED)
add_library(pelorin_support STATIC
  ${CMAKE_CURRENT_LIST_DIR}/test_files.cpp
  ${CMAKE_CURRENT_LIST_DIR}/process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/peer_process.cpp
  ${CMAKE_CURRENT_LIST_DIR}/frames.cpp
  ${CMAKE_CURRENT_LIST_DIR}/scripted_server.cpp
  ${CMAKE_CURRENT_LIST_DIR}/serve_process.cpp)
target_include_directories(pelorin_support PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(pelorin_support PUBLIC Threads::Threads)
target_compile_definitions(pelorin_support PRIVATE
  PELORIN_FIXTURE_DIR="${PELORIN_FIXTURE_DIR}"
  PELORIN_PEER_DIR="${PELORIN_PEER_DIR}"
  PELORIN_SIM_DIR="${PELORIN_SIM_DIR}"
  PELORIN_RUN_LAUNCH="$<TARGET_FILE:run_launch>"
  PELORIN_CANNED_PEER="$<TARGET_FILE:canned_peer>")
pelorin_target_defaults(pelorin_support)

# The helper programs the support library starts: run_proxy delays and counts a client's
# requests, run_launch measures a child's peak memory, canned_peer answers from canned frames.
# A target that starts one depends on it.
add_executable(run_proxy ${CMAKE_CURRENT_LIST_DIR}/run_proxy.cpp)
add_executable(run_launch ${CMAKE_CURRENT_LIST_DIR}/run_launch.cpp)
add_executable(canned_peer ${CMAKE_CURRENT_LIST_DIR}/canned_peer.cpp)
target_link_libraries(run_proxy PRIVATE pelorin_support)
target_link_libraries(canned_peer PRIVATE pelorin_support)
foreach(helper run_proxy run_launch canned_peer)
  pelorin_target_defaults(${helper})
endforeach()

# pelorin_program_support: the scripted S7 library of the program tests and a run's test
# environment, for the program tests, the end-to-end suite's stand-in library and the fuzz
# targets.
set(PELORIN_PROGRAM_TESTS ${CMAKE_CURRENT_LIST_DIR}/../program)
add_library(pelorin_program_support STATIC ${PELORIN_PROGRAM_TESTS}/scripted_plc.cpp
                                           ${PELORIN_PROGRAM_TESTS}/test_support.cpp)
target_include_directories(pelorin_program_support PUBLIC ${PELORIN_PROGRAM_TESTS})
target_link_libraries(pelorin_program_support PUBLIC pelorin_core pelorin_support)
pelorin_target_defaults(pelorin_program_support)
