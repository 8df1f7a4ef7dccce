# The write gate: one bulk write of 10,000 documents split at an opening in its middle, beside the same batch
# without the opening (one request under the shared lock), in the same run.
tz_add_bench(bench_write_gate SOURCES ${CMAKE_CURRENT_LIST_DIR}/write_gate_bench.cpp
             LIBS tezgaro_backend_router dorvikdb_testing)
