# Starts and stops the Snap7 server script for the peer tests and the library benchmark.
if(NOT TARGET pelorin_peer_process)
  get_filename_component(PELORIN_PEER_DIR ${CMAKE_CURRENT_LIST_DIR}/../peer ABSOLUTE)
  add_library(pelorin_peer_process STATIC ${CMAKE_CURRENT_LIST_DIR}/peer_process.cpp)
  target_include_directories(pelorin_peer_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pelorin_peer_process
    PRIVATE PELORIN_PEER_DIR="${PELORIN_PEER_DIR}")
  pelorin_target_defaults(pelorin_peer_process)
endif()
