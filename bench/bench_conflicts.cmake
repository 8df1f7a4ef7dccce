# The ConflictResolver's full scan of 50,000 documents with 100 refused cashbox conflicts, beside the listing it
# makes of the same store in the same run.
tz_add_bench(bench_conflicts SOURCES ${CMAKE_CURRENT_LIST_DIR}/conflicts_bench.cpp
             LIBS tezgaro_conflict_resolver_worker dorvikdb_testing)
