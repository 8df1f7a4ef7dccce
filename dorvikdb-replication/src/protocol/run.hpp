// The run of one replication: passes, a wait for source changes between them, a back-off after errors.
#pragma once

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <optional>
#include <string>

namespace dorvikdb::replication {

// How long one wait for a source change may last (a long poll of a remote source).
inline constexpr std::chrono::seconds SOURCE_WAIT_TIMEOUT{25};
// The shortest period of the target's id check: with a zero poll interval the check, which often answers from
// what the adapter already knows, would otherwise run back to back and starve everything else on the thread.
inline constexpr std::chrono::milliseconds MIN_TARGET_CHECK_PERIOD{100};
inline constexpr std::string_view WAIT_FAILED_WARNING =
    "waiting for the source's changes failed, polling every poll_interval: ";

// The delay before attempt `attempt` when the options give no back-off: 2^attempt seconds, at most 60.
common::async::Clock::duration default_back_off(uint32_t attempt);

struct Drained {
    bool received = false;  // an item or a lag report was taken
    bool reset = false;     // some notice announced a database destroyed and created anew
    bool lagged = false;
};
// Takes what the receiver holds without waiting.
Drained drain_notices(ChangeReceiver& receiver);

// Waits for a change after `since` (when given), then sleeps out the rest of `minimum`; answers the wait's
// failure text.
boost::asio::awaitable<std::optional<std::string>> wait_source_change(AdapterPtr source, std::optional<Seq> since,
                                                                      common::async::Clock::duration minimum,
                                                                      common::async::Clock clock);

}  // namespace dorvikdb::replication
