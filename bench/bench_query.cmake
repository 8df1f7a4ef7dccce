# Selector queries: a 4-condition selector on a 2 KB document; an unindexed find over 10,000 documents beside an
# SQLite json_extract scan of the same rows in the same binary; a find through an index that selects 1%.
find_library(QUERY_BENCH_SQLITE sqlite3)
if(QUERY_BENCH_SQLITE)
  tz_add_bench(bench_query SOURCES ${CMAKE_CURRENT_LIST_DIR}/query_bench.cpp
               LIBS dorvikdb_query dorvikdb_adapter_tlvd ${QUERY_BENCH_SQLITE})
else()
  message(STATUS "bench_query needs libsqlite3-dev; not built")
endif()
