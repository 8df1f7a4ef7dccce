# A satellite's keyed document GET through the hub's router beside the bare document server's, in the same run.
tz_add_bench(bench_hub_router SOURCES ${CMAKE_CURRENT_LIST_DIR}/hub_router_bench.cpp
             LIBS tezgaro_backend_hub dorvikdb_testing)
