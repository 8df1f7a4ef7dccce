// Test bed of the primary workers: an `alldata` on a real in-memory store behind the business-day guard, run in
// virtual time; helpers that write as a register does; a counting adapter that injects failures; log capture.
#pragma once

#include "primary_workers/mod.hpp"

#include <common/async/clock.hpp>
#include <common/log.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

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

// The adapter operations a test counts or fails, by kind.
enum class AdapterOp { info, get, bulk_docs, all_docs, changes, bulk_get, get_local, put_local, other };
inline constexpr size_t ADAPTER_OP_KINDS = 9;

// Forwards to a real adapter, counting calls per kind; the k-th call of a kind (1-based) can be made to fail,
// and a bulk reply can be cut short (the results past `keep` dropped, as a faulty peer might answer).
class CountingAdapter final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;

    uint64_t calls(AdapterOp op) const { return calls_[static_cast<size_t>(op)].load(); }
    void fail_call(AdapterOp op, uint64_t k, dorvikdb::DbError error);
    void shorten_next_bulk_reply(size_t keep);

    dorvikdb::DbResult<dorvikdb::DbInfo> info() override;
    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view doc_id, dorvikdb::GetOptions options) override;
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                   dorvikdb::BulkDocsOptions options) override;
    dorvikdb::DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override;
    dorvikdb::DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override;
    dorvikdb::DbResult<dorvikdb::BulkGetResponse> bulk_get(std::vector<dorvikdb::BulkGetItem> items) override;

private:
    // Counts the call; the error to answer when this call is the one to fail.
    std::optional<dorvikdb::DbError> count(AdapterOp op);

    std::array<std::atomic<uint64_t>, ADAPTER_OP_KINDS> calls_{};
    std::mutex m_;
    struct Failure {
        AdapterOp op;
        uint64_t k;
        dorvikdb::DbError error;
    };
    std::vector<Failure> failures_;    // GUARDED_BY(m_)
    std::optional<size_t> bulk_keep_;  // GUARDED_BY(m_)
};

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
    std::shared_ptr<CountingAdapter> adapter;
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
