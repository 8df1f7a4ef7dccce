# The guard's write check warm, a close over a day of many checks, and the closed-days deep scan.
tz_add_bench(bench_guard SOURCES ${CMAKE_CURRENT_LIST_DIR}/guard_bench.cpp LIBS pos_guard dorvikdb_testing)
