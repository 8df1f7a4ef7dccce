# The database handle against LMDB and SQLite in the same run: warm point reads, a bulk load in
# one transaction, durable commits of 10 keys and of one, and full scans; the ratios are printed at the end.
find_library(TLVD_DB_BENCH_LMDB lmdb)
find_library(TLVD_DB_BENCH_SQLITE sqlite3)
if(TLVD_DB_BENCH_LMDB AND TLVD_DB_BENCH_SQLITE)
  tz_add_bench(bench_tlvd_db SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlvd_db_bench.cpp
               LIBS tlvd ${TLVD_DB_BENCH_LMDB} ${TLVD_DB_BENCH_SQLITE})
else()
  message(STATUS "bench_tlvd_db needs liblmdb-dev and libsqlite3-dev; not built")
endif()
