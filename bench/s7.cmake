# The library beside node-snap7's client and a bare TCP exchange, against the Snap7 server
# (scripts/install-sim.sh installs it). Run: build/bin/s7_bench [--reads N] [--rounds N]
include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/support.cmake)
find_package(Threads REQUIRED)

add_executable(s7_bench ${CMAKE_CURRENT_LIST_DIR}/s7_bench.cpp)
target_link_libraries(s7_bench PRIVATE quabrel pelorin_test_processes Threads::Threads)
pelorin_target_defaults(s7_bench)
