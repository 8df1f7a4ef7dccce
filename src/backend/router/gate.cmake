# The write gate of alldata and the splitting of bulk writes at business-day transitions.
set(gate_dir ${CMAKE_CURRENT_LIST_DIR})
add_library(tezgaro_backend_gate STATIC ${gate_dir}/write_gate.cpp ${gate_dir}/write_gate.hpp ${gate_dir}/bulk_split.cpp
                                        ${gate_dir}/bulk_split.hpp)
target_include_directories(tezgaro_backend_gate PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tezgaro_backend_gate PUBLIC tezgaro_backend_router tezgaro_backend_security
                      tezgaro_backend tezgaro_lan_hub dorvikdb_server pos_guard common)

tz_add_test(tezgaro_backend_gate_tests LABEL backend
            SOURCES ${gate_dir}/tests/gate_support.hpp ${gate_dir}/tests/test_write_gate.cpp
                    ${gate_dir}/tests/test_bulk_split.cpp ${gate_dir}/tests/test_write_gate_wire.cpp
            LIBS tezgaro_backend_gate dorvikdb_testing common_testing)
