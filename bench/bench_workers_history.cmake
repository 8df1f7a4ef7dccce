# The history generator other benchmarks share, and the workers over a year of it beside one day.
add_library(bench_history STATIC ${CMAKE_CURRENT_LIST_DIR}/history/history.cpp ${CMAKE_CURRENT_LIST_DIR}/history/history.hpp)
target_include_directories(bench_history PUBLIC ${CMAKE_CURRENT_LIST_DIR})
target_link_libraries(bench_history PUBLIC dorvikdb dorvikdb_adapter_tlvd pos_guard common fmt::fmt benchmark::benchmark)
tz_add_bench(bench_workers_history SOURCES ${CMAKE_CURRENT_LIST_DIR}/workers_history_bench.cpp
             LIBS bench_history tezgaro_kitchen_workers tezgaro_workers_testing)
# The history as a store file of a tenant, for the whole-site e2e's primary.
add_executable(tzg-history-store ${CMAKE_CURRENT_LIST_DIR}/history/history_store_main.cpp)
target_link_libraries(tzg-history-store PRIVATE bench_history)
