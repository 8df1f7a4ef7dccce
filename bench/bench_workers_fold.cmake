# The check fold and the per-check counting over 20,000 events in 1,000 checks, beside boost::json::parse of the
# same events in the same run; the ratio is printed at the end.
tz_add_bench(bench_workers_fold SOURCES ${CMAKE_CURRENT_LIST_DIR}/workers_fold_bench.cpp LIBS tezgaro_primary_workers_counters)
