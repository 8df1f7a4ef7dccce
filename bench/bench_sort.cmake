# Sort orders: the event order over 100,000 event documents beside std::stable_sort of the same keys extracted
# beforehand, in the same run; the ratio is printed at the end.
tz_add_bench(bench_sort SOURCES ${CMAKE_CURRENT_LIST_DIR}/sort_bench.cpp LIBS tezgaro_lib)
