# A satellite's check-in over loopback HTTP while 50 pairing calls wait for a registered list, beside the same
# check-in with none waiting, in the same run (p99 counters).
tz_add_bench(bench_lan_pairing SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_pairing_bench.cpp
             LIBS tezgaro_lan_terminals tezgaro_backend_router dorvikdb_server)
