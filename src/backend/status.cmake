# The hub's status endpoints: handshake, cloud sync status and business-day authority.
add_library(tezgaro_backend_status STATIC router/status.cpp router/status.hpp)
target_include_directories(tezgaro_backend_status PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(tezgaro_backend_status PUBLIC tezgaro_lan_hub dorvikdb_server dorvikdb pos_guard common)

tz_add_test(tezgaro_backend_status_tests LABEL backend SOURCES router/tests/test_status.cpp
            LIBS tezgaro_backend_status tezgaro_backend_router dorvikdb_testing common_testing)

# The satellites' endpoints in the hub's route table.
target_link_libraries(tezgaro_backend_router PUBLIC tezgaro_backend_status tezgaro_lan_inpos tezgaro_lan_telemetry)

# The endpoints through the headless hub program.
add_test(NAME backend_hubd_endpoints COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/router/tests/hubd_endpoints.sh
         $<TARGET_FILE:tezgaro-hubd>)
set_tests_properties(backend_hubd_endpoints PROPERTIES LABELS "backend;hubd" TIMEOUT 120)

# From a LAN address with a paired terminal's key, on the secured router (198.18.0.0/15 and loopback only).
tz_add_test(tezgaro_backend_satellite_lan_tests LABEL backend SOURCES router/tests/test_satellite_endpoints_lan.cpp
            LIBS tezgaro_backend_security dorvikdb_testing common_http_testing common_testing)
target_include_directories(tezgaro_backend_satellite_lan_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/security/tests)
add_test(NAME backend_satellite_endpoints_lan
         COMMAND ${PROJECT_SOURCE_DIR}/src/testing/lanpeer.sh $<TARGET_FILE:tezgaro_backend_satellite_lan_tests>)
set_tests_properties(backend_satellite_endpoints_lan PROPERTIES LABELS "backend;netns" SKIP_RETURN_CODE 77 TIMEOUT 120)
