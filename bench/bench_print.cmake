# Rendering a 40-line payment receipt with its reconciliation beside plain fmt::format of the same lines.
tz_add_bench(bench_print SOURCES ${CMAKE_CURRENT_LIST_DIR}/print_bench.cpp LIBS tezgaro_primary_workers_kitchen_print)
