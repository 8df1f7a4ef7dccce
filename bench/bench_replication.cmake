# Replication between two local servers over HTTP: our replicator pushing 10,000 documents of 1 KB, beside
# PouchDB's replicator pushing the same documents between the same kind of servers (node, tests/interop), and
# the hub's cloud link pushing them fully.
tz_add_bench(bench_replication SOURCES ${CMAKE_CURRENT_LIST_DIR}/replication_bench.cpp
             LIBS dorvikdb_replication dorvikdb_adapter_http dorvikdb_server dorvikdb_testing tezgaro_backend_remote_link)
target_include_directories(bench_replication PRIVATE ${CMAKE_SOURCE_DIR}/dorvikdb-server/tests)
target_compile_definitions(bench_replication PRIVATE TEZGARO_SOURCE_DIR="${CMAKE_SOURCE_DIR}")
