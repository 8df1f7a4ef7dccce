# The application-data reset with its quarantine beside the bare rename and remove_all of the same folder.
tz_add_bench(bench_reset SOURCES ${CMAKE_CURRENT_LIST_DIR}/reset_bench.cpp LIBS tezgaro_app)
