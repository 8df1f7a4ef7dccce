# The mDNS packet reader on a compressed 12-record answer, beside glibc's libresolv parser on the same bytes.
find_library(TZ_RESOLV resolv REQUIRED)
tz_add_bench(bench_mdns SOURCES ${CMAKE_CURRENT_LIST_DIR}/mdns_bench.cpp LIBS tezgaro_mdns ${TZ_RESOLV})
