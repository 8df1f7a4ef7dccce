# A 10,000-terminal registry file read and filtered beside the same read alone in the same run; the ratio is
# printed at the end.
tz_add_bench(bench_selections SOURCES ${CMAKE_CURRENT_LIST_DIR}/selections_bench.cpp LIBS tezgaro_lan_terminals)
