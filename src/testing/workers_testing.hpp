// Test bed of the primary workers: an `alldata` on a real in-memory store behind the business-day guard, run in
// virtual time; helpers that write as a register does; the store fake beneath it; log capture.
#pragma once

#include "primary_workers/mod.hpp"
#include "testing/fake_store.hpp"

#include <common/async/clock.hpp>
#include <common/log.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/io_context.hpp>

#include <array>
#include <atomic>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::testing {

// Collects log lines while alive; restores the previous sink at the end.
class LogCapture {
public:
    LogCapture();
    ~LogCapture();
    LogCapture(const LogCapture&) = delete;
    LogCapture& operator=(const LogCapture&) = delete;

    std::vector<std::string> lines() const;
    size_t count(std::string_view line) const;

private:
    struct State {
        mutable std::mutex m;
        std::vector<std::string> lines;
    };
    std::shared_ptr<State> state_ = std::make_shared<State>();
    common::LogSink previous_;
};

// 2024-05-01T08:00:00.000Z, the wall clock's start in tests.
inline constexpr int64_t TEST_WALL_START_MS = 1714550400000;

// `alldata` on the in-memory store, guarded for tenant "T1", with a manual clock and an io_context to run the
// workers on in virtual time.
struct Alldata {
    Alldata();

    common::async::Clock clock = common::async::Clock::manual();
    boost::asio::io_context io;
    std::shared_ptr<FakeStore> adapter;
    dorvikdb::Database database;  // the guard registered; written as the primary's own caller

    primary_workers::WorkerRuntime runtime();
    // The options the LAN hub would hand over, on this database.
    primary_workers::PrimaryWorkersOptions options() const;
    dorvikdb::Seq update_seq();

    // Runs the io_context in virtual time until nothing is ready, at most `for_at_most` ahead.
    void run_for(common::async::Clock::duration for_at_most);
    // Runs what is ready without moving time.
    void settle();

    // Writes through the facade as a register does; answers the write's result (fails the test on an error).
    dorvikdb::DocResult write(std::string_view json);
    // Opens business day `day_id` (a "business-day-event:" id).
    dorvikdb::DocResult open_day(std::string_view day_id = "business-day-event:day-0001");
    // One check event of check `check_id` in the given day.
    dorvikdb::DocResult write_check_event(std::string_view operation_id, std::string_view check_id,
                                          std::string_view event_type, std::string_view payload_json,
                                          std::string_view day_id = "business-day-event:day-0001");
};

}  // namespace tezgaro::testing
