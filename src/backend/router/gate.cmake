# The write gate of alldata and the splitting of bulk writes at business-day transitions.
add_library(tezgaro_backend_gate STATIC router/write_gate.cpp router/write_gate.hpp router/bulk_split.cpp
                                        router/bulk_split.hpp)
target_include_directories(tezgaro_backend_gate PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tezgaro_backend_gate PUBLIC tezgaro_backend tezgaro_lan_hub dorvikdb_server pos_guard common)

tz_add_test(tezgaro_backend_gate_tests LABEL backend
            SOURCES router/tests/gate_support.hpp router/tests/test_write_gate.cpp router/tests/test_bulk_split.cpp
            LIBS tezgaro_backend_gate dorvikdb_testing common_testing)
