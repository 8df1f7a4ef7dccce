# Records: a 10,000-item inPOS order page read into its records and written again, beside Boost.JSON parsing and
# serializing the same text in the same run; the ratios are printed at the end.
tz_add_bench(bench_records SOURCES ${CMAKE_CURRENT_LIST_DIR}/records_bench.cpp LIBS tezgaro_lib)
