# The JSON layer against Boost.JSON on the same 1 MiB document.
tz_add_bench(bench_json SOURCES ${CMAKE_CURRENT_LIST_DIR}/json_bench.cpp LIBS common)
