# LAN hub: a restart on one folder with 100 idle keep-alive connections beside a first start on a fresh folder.
tz_add_bench(bench_lan_hub SOURCES ${CMAKE_CURRENT_LIST_DIR}/lan_hub_bench.cpp LIBS tezgaro_backend_hub)
target_include_directories(bench_lan_hub PRIVATE ${PROJECT_SOURCE_DIR}/src)
