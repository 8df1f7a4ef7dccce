# Long replies through the server's routes over a large store, beside SQLite on the same documents in the same
# run: `_changes?since=0&include_docs=true` and `_all_docs?include_docs=true` (time, and the growth of the peak
# RSS during the reply), the selector index filled over the store, and the file size per document.
# The same over generated histories (bench/history) of each size of BENCH_HISTORY_DAYS, one benchmark per size;
# and the requests that name every document of a history at once (POST _all_docs with every key and the
# documents, _bulk_get of every id, a _find every event passes): the peak RSS above the RSS before each,
# rss_kept_mb what is still held after it, reply_hash its bytes to compare two builds by.
# BENCH_LARGE_DOCS sets the store's size (default 200,000; a small one checks the benchmark quickly).
# BENCH_MALLOC_ARENAS sets the allocator's arena count in place of the server's own (0: the allocator's default),
# to compare the server's policy with others in the same run; BENCH_REPLY_PAGE_ROWS the rows of a reply's page.
# Both sides run in process (no socket, no HTTP client): the server's reply pulled piece by piece from its route,
# SQLite's rows stepped and written into a reply-like text; store_*_ms is the store's own reads of the same
# pages without the server, so the split of a reply's time is the store's reads, then the server's paging.
# *_read_bytes_per_row: the bytes each side's listing read from its file per row (rchar), its cache warm.
find_library(LARGE_REPLIES_BENCH_SQLITE sqlite3)
if(LARGE_REPLIES_BENCH_SQLITE)
  tz_add_bench(bench_large_replies SOURCES ${CMAKE_CURRENT_LIST_DIR}/large_replies_bench.cpp
               LIBS bench_history pos_guard dorvikdb_server dorvikdb_adapter_tlvd ${LARGE_REPLIES_BENCH_SQLITE})
else()
  message(STATUS "bench_large_replies needs libsqlite3-dev; not built")
endif()
