// One-way replication between two adapters: started as a detached task that reports only through events.
//
// What an observer can rely on: every pass begins with Active; Progress counters grow within a pass and start
// again from 0 after the next Active; CaughtUp is always followed by Paused; Complete comes at most once and
// is the last event; then the stream ends.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <common/async/cancel_token.hpp>
#include <common/async/channel.hpp>
#include <common/async/clock.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorvikdb {

// Which changes are replicated.
struct ReplicationFilter {
    struct DocIds {
        std::vector<std::string> ids;
    };
    // A selector that fetched documents must match; parsed once when the replication starts.
    struct Selector {
        boost::json::value selector;
    };
    // Rows it answers false for are dropped; a replication with this filter keeps no checkpoints.
    struct Custom {
        std::shared_ptr<const std::function<bool(const ChangeRow&)>> predicate;
    };
    std::variant<DocIds, Selector, Custom> kind;
};

// The delay before the next attempt after the n-th error in a row (n starts at 1).
using BackOff = std::function<common::async::Clock::duration(uint32_t attempt)>;

struct ReplicationOptions {
    // Present: the first pass starts here and reads no checkpoint.
    std::optional<Seq> since;
    // Shortest time between the start of one wait for source changes and the next pass (a source without a
    // change broadcast), and the period of the target's id check (a target without one; at least 100 ms).
    common::async::Clock::duration poll_interval{};
    std::optional<ReplicationFilter> filter;
    uint64_t batch_size = 100;  // change rows per batch; 0 runs as 100
    uint64_t extra_count = 0;   // carried for callers; the replication gives it no meaning
    // Absent: 2, 4, 8, 16, 32 seconds, then 60 for every later attempt.
    BackOff back_off;
    bool extra_flag = false;  // carried for callers; the replication gives it no meaning
    bool retry = false;
    bool use_checkpoints = false;
    // Every wait and delay of the replication runs on this clock (tests pass a virtual one).
    common::async::Clock clock = common::async::Clock::steady();
};

// The value of one finished pass.
struct ReplicationResult {
    bool ok = true;  // no error texts
    uint64_t docs_read = 0;
    uint64_t docs_written = 0;
    Seq last_seq;  // the sequence up to which the source's changes were handled
    std::vector<std::string> errors;
    std::vector<std::string> warnings;
    friend bool operator==(const ReplicationResult&, const ReplicationResult&) = default;
};

struct ReplicationEvent {
    // Cumulative within one pass.
    struct Progress {
        uint64_t docs_read = 0;
        uint64_t docs_written = 0;
        uint64_t doc_write_failures = 0;
        uint64_t docs_denied = 0;
        friend bool operator==(const Progress&, const Progress&) = default;
    };
    struct CaughtUp {
        Seq last_seq;
        friend bool operator==(const CaughtUp&, const CaughtUp&) = default;
    };
    struct Paused {
        friend bool operator==(const Paused&, const Paused&) = default;
    };
    struct Active {
        friend bool operator==(const Active&, const Active&) = default;
    };
    struct Complete {
        ReplicationResult result;
        friend bool operator==(const Complete&, const Complete&) = default;
    };
    struct Error {
        std::string text;
        friend bool operator==(const Error&, const Error&) = default;
    };
    struct Warning {
        std::string text;
        friend bool operator==(const Warning&, const Warning&) = default;
    };
    using Value = std::variant<Progress, CaughtUp, Paused, Active, Complete, Error, Warning>;
    Value value;
    friend bool operator==(const ReplicationEvent&, const ReplicationEvent&) = default;
};

// Events travel on a bounded channel of this many; senders wait for room, so none is lost.
inline constexpr size_t REPLICATION_EVENT_CAPACITY = 64;

struct ReplicationHandle {
    common::async::Receiver<ReplicationEvent> events;
    // Cancelling it (from any thread) stops the replication wherever it waits; so does dropping `events`.
    common::async::CancelToken token;
};

namespace replication {

// Spawns the replication on `executor` (detached) and returns at once.
ReplicationHandle start(boost::asio::any_io_executor executor, AdapterPtr source, AdapterPtr target,
                        ReplicationOptions options);

}  // namespace replication

}  // namespace dorvikdb
