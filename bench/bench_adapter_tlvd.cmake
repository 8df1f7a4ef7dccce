# Stored records of the storage adapter: document records in the flat and the older nested form, the
# attachments-only read beside a full body decode, and the deep-body path, each beside Boost.JSON parsing
# the same bytes.
tz_add_bench(bench_adapter_tlvd SOURCES ${CMAKE_CURRENT_LIST_DIR}/adapter_tlvd_records_bench.cpp
             LIBS dorvikdb_adapter_tlvd_internals)
