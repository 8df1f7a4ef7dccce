# The async toolkit beside std::mutex and a plain mutex-guarded queue, in the same run.
tz_add_bench(bench_async SOURCES ${CMAKE_CURRENT_LIST_DIR}/async_bench.cpp LIBS common)
