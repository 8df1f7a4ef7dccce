# One Cloud worker heartbeat round against a loopback stub beside a bare POST of the same body, same run. The
# stub's source is built into the benchmark, which links no test code.
tz_add_bench(bench_cloud SOURCES ${CMAKE_CURRENT_LIST_DIR}/cloud_bench.cpp ${PROJECT_SOURCE_DIR}/common/testing/src/http_stub.cpp
             LIBS tezgaro_cloud_worker Boost::headers)
target_include_directories(bench_cloud PRIVATE ${PROJECT_SOURCE_DIR}/common/testing/include)
