# The signature check of a 64 MiB update artifact beside OpenSSL's BLAKE2b-512 of the same bytes alone.
tz_add_bench(bench_updater SOURCES ${CMAKE_CURRENT_LIST_DIR}/updater_bench.cpp LIBS tezgaro_update_signing)
