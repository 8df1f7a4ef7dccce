# Changes feeds without a server: a commit reaching a live stream's consumer (p99), the reply of
# `_changes?since=0&limit=100` over 100,000 documents, and the CPU of 200 idle continuous feeds over 10 s.
tz_add_bench(bench_changes SOURCES ${CMAKE_CURRENT_LIST_DIR}/changes_bench.cpp
             LIBS dorvikdb_changes dorvikdb_adapter_tlvd)
