# The Kitchen worker's idle cycle over a busy day beside a bare load of its check events.
tz_add_bench(bench_kitchen SOURCES ${CMAKE_CURRENT_LIST_DIR}/kitchen_bench.cpp
             LIBS tezgaro_kitchen_workers tezgaro_workers_testing)

# A check event's way to the printer with the workers running, beside the bare write.
tz_add_bench(bench_kitchen_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/kitchen_dispatch_bench.cpp
             LIBS tezgaro_primary_workers_start tezgaro_workers_testing tezgaro_fake_printer)
