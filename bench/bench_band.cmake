# One sect163r2 scalar multiplication: the wristband core's against OpenSSL's, in the same run; and one request
# through an idle simulated band's session against a channel ping-pong on the same executor.
# Also GET /status with the token through the gateway's router beside one bare route on the same frame.
tz_add_bench(bench_band SOURCES ${CMAKE_CURRENT_LIST_DIR}/band_bench.cpp LIBS band_core band_core_api dorvikdb_server
             OpenSSL::Crypto)
