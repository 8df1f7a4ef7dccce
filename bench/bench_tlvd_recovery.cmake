# The store's recovery after a kill on generated histories of each size: bytes read beside the store file.
tz_add_bench(bench_tlvd_recovery SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlvd_recovery_bench.cpp
             LIBS bench_history pos_guard dorvikdb_adapter_tlvd tlvd)
