# The Kitchen worker's idle cycle over a busy day beside a bare load of its check events.
tz_add_bench(bench_kitchen SOURCES ${CMAKE_CURRENT_LIST_DIR}/kitchen_bench.cpp
             LIBS tezgaro_kitchen_workers tezgaro_workers_testing)
