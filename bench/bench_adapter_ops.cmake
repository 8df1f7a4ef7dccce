# Storage adapter operations beside SQLite in the same run, both durable (SQLite: WAL, synchronous=FULL):
# a warm 1 KB document read, 1,000 documents of 300 B in one bulk write, changes since 0 over 10,000
# documents and the all-documents listing with bodies, each against the matching SQLite statement.
find_library(ADAPTER_OPS_BENCH_SQLITE sqlite3)
if(ADAPTER_OPS_BENCH_SQLITE)
  tz_add_bench(bench_adapter_ops SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_ops_bench.cpp
               LIBS dorvikdb_adapter_tlvd ${ADAPTER_OPS_BENCH_SQLITE})
else()
  message(STATUS "bench_adapter_ops needs libsqlite3-dev; not built")
endif()
