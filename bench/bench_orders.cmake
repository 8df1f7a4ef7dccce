# The Orders worker's idle cycle over a year of history beside the open day alone.
tz_add_bench(bench_orders SOURCES ${CMAKE_CURRENT_LIST_DIR}/orders_bench.cpp
             LIBS bench_history tezgaro_orders_worker tezgaro_workers_testing)
