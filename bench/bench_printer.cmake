# A 4 MiB job and a 4 KiB slip sent raw to the test printer, each beside a plain blocking socket send of the same
# bytes in the same run; the ratios are printed at the end.
tz_add_bench(bench_printer SOURCES ${CMAKE_CURRENT_LIST_DIR}/printer_bench.cpp LIBS tezgaro_printer tezgaro_fake_printer)
