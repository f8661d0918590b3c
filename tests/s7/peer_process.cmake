# Starts and stops the PLC simulator (sim/) for the peer and end-to-end tests and the library
# benchmark, and runs the helper scripts of tests/peer.
if(NOT TARGET pelorin_peer_process)
  get_filename_component(PELORIN_PEER_DIR ${CMAKE_CURRENT_LIST_DIR}/../peer ABSOLUTE)
  get_filename_component(PELORIN_SIM_DIR ${CMAKE_CURRENT_LIST_DIR}/../../sim ABSOLUTE)
  add_library(pelorin_peer_process STATIC ${CMAKE_CURRENT_LIST_DIR}/peer_process.cpp)
  target_include_directories(pelorin_peer_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pelorin_peer_process
    PRIVATE PELORIN_PEER_DIR="${PELORIN_PEER_DIR}" PELORIN_SIM_DIR="${PELORIN_SIM_DIR}")
  pelorin_target_defaults(pelorin_peer_process)
endif()
