# The workers' store with 50,000 cached check events: an unchanged refresh and a refresh after 100 new events,
# each beside a full reload in the same run; and the schema gate accepting a kitchen ticket beside plain lookups of
# the same members, counting allocations.
tz_add_bench(bench_workers_store SOURCES ${CMAKE_CURRENT_LIST_DIR}/workers_store_bench.cpp
             LIBS tezgaro_workers_store dorvikdb_testing)
