# Page store: cached page reads and file growth beside plain pread/pwrite loops.
if(NOT DEFINED TLVD_PAGES_BENCH_LIBS)
  set(TLVD_PAGES_BENCH_LIBS tlvd tlvd_testing)
endif()
tz_add_bench(bench_tlvd_pages SOURCES ${CMAKE_CURRENT_LIST_DIR}/tlvd_pages_bench.cpp LIBS ${TLVD_PAGES_BENCH_LIBS})
target_include_directories(bench_tlvd_pages PRIVATE ${CMAKE_CURRENT_LIST_DIR}/../tlvd/src)
