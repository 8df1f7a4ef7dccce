# The BandBridge worker: a waiter call written to its request at a loopback gateway, beside the bare write.
tz_add_bench(bench_band_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_bridge_bench.cpp
             LIBS tezgaro_primary_workers_start tezgaro_workers_testing common_http_testing)
