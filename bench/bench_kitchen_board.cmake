# The kitchen board computed from 1,000 tickets and 5,000 events beside its two prefix reads alone in the same
# run, and both over a year of history; the ratios are printed at the end.
tz_add_bench(bench_kitchen_board SOURCES ${CMAKE_CURRENT_LIST_DIR}/kitchen_board_bench.cpp
             LIBS tezgaro_lan_kitchen_routes dorvikdb_testing)
