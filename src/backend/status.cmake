# The hub's status endpoints: handshake, cloud sync status and business-day authority.
add_library(tezgaro_backend_status STATIC router/status.cpp router/status.hpp)
target_include_directories(tezgaro_backend_status PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tezgaro_backend_status PUBLIC tezgaro_lan_hub dorvikdb_server dorvikdb pos_guard common)

tz_add_test(tezgaro_backend_status_tests LABEL backend SOURCES router/tests/test_status.cpp
            LIBS tezgaro_backend_status dorvikdb_testing common_testing)
