# Primary service: the remote-sync address check on 10,000 addresses beside Boost.URL's parse of the same texts.
tz_add_bench(bench_primary SOURCES ${CMAKE_CURRENT_LIST_DIR}/primary_bench.cpp LIBS tezgaro_backend)
