# The command table's name lookup for known and unknown names beside std::unordered_map<std::string, ...> of the
# same names, in the same run.
tz_add_bench(bench_bridge SOURCES ${CMAKE_CURRENT_LIST_DIR}/bridge_bench.cpp LIBS tezgaro_commands_table)
