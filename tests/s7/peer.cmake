# The library against the Snap7 server of the PLC simulator (sim/, installed by
# scripts/install-sim.sh).
# Each test case starts its own server on a free 127.0.0.x address, port 102: connect tests
# take 127.0.0.100-119, read tests 127.0.0.120-139, the benchmark 127.0.0.140-149.
foreach(subject connect read)
  pelorin_add_test(peer_${subject}_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/peer_${subject}_test.cpp
    LIBS quabrel pelorin_support
    LABELS peer)
endforeach()
