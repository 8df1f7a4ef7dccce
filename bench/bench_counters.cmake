# The Counters worker's warm pass over a busy open day with a year of history behind it, beside the fold and the
# per-check counting of the same day's events alone.
tz_add_bench(bench_counters SOURCES ${CMAKE_CURRENT_LIST_DIR}/counters_bench.cpp
             LIBS bench_history tezgaro_counters_worker tezgaro_workers_testing)
