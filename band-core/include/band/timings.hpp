// Every duration of the wristband gateway in one place. Production uses the defaults; tests keep them and run
// on a virtual clock.
#pragma once

#include <chrono>

namespace band {

using namespace std::chrono_literals;

struct Timings {
    using duration = std::chrono::steady_clock::duration;

    // Search for the band.
    duration search_window = 6s;
    duration list_pause = 400ms;
    // Session loop.
    duration retry_pause = 2s;
    duration idle_check = 3s;
    duration action_limit = 5s;
    // Connection and discovery.
    duration connect = 6s;
    duration discovery = 6s;
    // Legacy authentication.
    duration legacy_write = 5s;
    duration legacy_reply = 4s;
    duration key_ack = 10s;
    // Chunked messages of the 2021 authentication.
    duration chunk_write = 4s;
    duration chunked_reply = 4s;
    // Actions and the HTTP side.
    duration gatt_write = 5s;
    duration session_reply = 6s;
    duration call_wait_min = 5s;
    duration call_wait_default = 20s;
    duration call_wait_max = 60s;
    duration call_repeat_window = 300s;
};

}  // namespace band
