# Document model: write step on a long history, trimming, collation and the revision hash.
tz_add_bench(bench_dorvikdb_core SOURCES ${CMAKE_CURRENT_LIST_DIR}/bench_dorvikdb_core.cpp LIBS dorvikdb_core)
