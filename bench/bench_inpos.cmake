# 200 inpos_get_order_by_id calls against tzg-fake-https beside the same GET through a fresh HTTP client per call
# and the record reader, in the same run; the ratio is printed at the end.
tz_add_bench(bench_inpos SOURCES ${CMAKE_CURRENT_LIST_DIR}/inpos_bench.cpp LIBS tezgaro_inpos_commands tezgaro_fake_https)
