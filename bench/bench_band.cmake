# One sect163r2 scalar multiplication: the wristband core's against OpenSSL's, in the same run.
tz_add_bench(bench_band SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_bench.cpp LIBS band_core OpenSSL::Crypto)
