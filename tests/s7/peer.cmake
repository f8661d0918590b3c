# The library against the Snap7 server (tests/peer, installed by scripts/install-peer.sh).
# Each test case starts its own server on a free 127.0.0.x address, port 102: connect tests
# take 127.0.0.100-119, read tests 127.0.0.120-139, the benchmark 127.0.0.140-149.
if(NOT TARGET pelorin_peer_process)
  add_library(pelorin_peer_process STATIC ${CMAKE_CURRENT_LIST_DIR}/peer_process.cpp)
  target_include_directories(pelorin_peer_process PUBLIC ${CMAKE_CURRENT_LIST_DIR})
  target_compile_definitions(pelorin_peer_process
    PRIVATE PELORIN_PEER_DIR="${PROJECT_SOURCE_DIR}/tests/peer")
  pelorin_target_defaults(pelorin_peer_process)
endif()

foreach(subject connect read)
  pelorin_add_test(peer_${subject}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_${subject}_test.cpp
    LIBS quabrel pelorin_peer_process
    LABELS peer)
endforeach()
