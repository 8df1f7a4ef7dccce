# Upgrade: a 0.4 file of 10,000 documents (nested records, capitalised hashes, bodies with attachments, keys with
# NUL, "_local/" documents) upgraded with its verified backup; reports the time and the process's peak memory.
tz_add_bench(bench_upgrade SOURCES ${CMAKE_CURRENT_LIST_DIR}/upgrade_bench.cpp LIBS dorvikdb_adapter_tlvd_upgrade_testing)
