# The whole run of pelorin against the PLC simulator beside its bound (process start, connect,
# clock read and one read round trip per variable), on loopback and through a delay proxy; and
# the profile reader's growth with the profile's length. Run: bench/run_bench.sh [--check]

# Built like pelorin, so that its start and exit stand for pelorin's.
add_executable(run_empty ${CMAKE_CURRENT_LIST_DIR}/run_empty.cpp)
pelorin_target_defaults(run_empty)

# The S7 work of a run and nothing else, to tell pelorin's own cost from a fresh process's.
add_executable(run_client ${CMAKE_CURRENT_LIST_DIR}/run_client.cpp)
target_link_libraries(run_client PRIVATE quabrel_api ${CMAKE_DL_LIBS})
pelorin_target_defaults(run_client)

# Measures a child's peak memory untainted by the benchmark's own.
add_executable(run_launch ${CMAKE_CURRENT_LIST_DIR}/run_launch.cpp)
pelorin_target_defaults(run_launch)

# Only the profile reader's timing reaches into the program's own code.
add_library(pelorin_profile_reader_bench STATIC ${CMAKE_CURRENT_LIST_DIR}/profile_reader_bench.cpp)
target_link_libraries(pelorin_profile_reader_bench PRIVATE pelorin_core)
pelorin_target_defaults(pelorin_profile_reader_bench)

include(${CMAKE_CURRENT_LIST_DIR}/../tests/support/support.cmake)
add_executable(run_bench ${CMAKE_CURRENT_LIST_DIR}/run_bench.cpp
                         ${CMAKE_CURRENT_LIST_DIR}/whole_run.cpp)
target_link_libraries(run_bench PRIVATE pelorin_profile_reader_bench quabrel pelorin_test_processes
                      pelorin_test_files)
pelorin_target_defaults(run_bench)
# Everything a run of the benchmark starts lies beside it in bin/.
add_dependencies(run_bench pelorin quabrel run_client run_empty run_launch run_proxy)

# pelorin single and batch beside nodeS7 (bench/nodes7, installed by bench/install-nodes7.sh when
# the benchmark runs; the build needs none of it). Run: bench/batch_bench.sh [--check]
add_executable(batch_bench ${CMAKE_CURRENT_LIST_DIR}/batch_bench.cpp
                           ${CMAKE_CURRENT_LIST_DIR}/whole_run.cpp)
target_link_libraries(batch_bench PRIVATE quabrel pelorin_test_processes pelorin_test_files)
target_compile_definitions(batch_bench PRIVATE PELORIN_NODES7_DIR="${CMAKE_CURRENT_LIST_DIR}/nodes7")
pelorin_target_defaults(batch_bench)
add_dependencies(batch_bench pelorin quabrel run_client run_empty run_launch run_proxy)
