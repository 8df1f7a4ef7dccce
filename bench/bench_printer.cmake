# A 4 MiB raw send to the test printer beside a plain blocking socket send of the same bytes in the same run; the
# ratio is printed at the end.
tz_add_bench(bench_printer SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_bench.cpp LIBS tezgaro_printer tezgaro_fake_printer)
