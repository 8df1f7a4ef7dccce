# 10,000 facade writes with the changes hub and six idle workers subscribed, beside the same writes without the
# hub in the same run; the ratio is printed at the end.
tz_add_bench(bench_workers_frame SOURCES ${CMAKE_CURRENT_LIST_DIR}/workers_frame_bench.cpp
             LIBS tezgaro_workers_frame dorvikdb_testing)
