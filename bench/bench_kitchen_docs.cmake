# Reading 1,000 stored kitchen tickets and 3,000 kitchen events with the workers' readers, beside the records'
# bare decode of the same values in the same run; the ratio is printed at the end.
tz_add_bench(bench_kitchen_docs SOURCES ${CMAKE_CURRENT_LIST_DIR}/kitchen_docs_bench.cpp
             LIBS tezgaro_primary_workers_kitchen)
