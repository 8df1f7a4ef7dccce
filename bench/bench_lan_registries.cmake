# The terminal registry's load of a file of 1,000 terminals, beside common::json::parse of the same bytes in the
# same run; the ratio is printed at the end.
tz_add_bench(bench_lan_registries SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_registries_bench.cpp LIBS tezgaro_lan_terminals)
