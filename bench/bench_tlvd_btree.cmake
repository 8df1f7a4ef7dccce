# B-tree: point lookups, inserts and range scans on 1M keys of 16 B with 100 B values, beside LMDB.
tz_add_bench(bench_tlvd_btree SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlvd_btree_bench.cpp
             LIBS tlvd tlvd_testing lmdb)
target_include_directories(bench_tlvd_btree PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tlvd/src)
