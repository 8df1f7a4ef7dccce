# The caller-ID callback beside glibc's iconv of the same texts, in the same run.
tz_add_bench(bench_caller_id SOURCES ${CMAKE_CURRENT_LIST_DIR}/caller_id_bench.cpp LIBS tezgaro_caller_id tezgaro_app)
