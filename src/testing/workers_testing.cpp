/*
 * Builds a guarded database over a fake store and drives it together with the workers from one
 * io_context and a manual clock. The write helpers format JSON and pass through write, which puts
 * the document and waits for the result. Work left on the io_context advances through settle, or
 * through run_for when timers must pass. Errors are recorded as test failures and answered with
 * default values, so the test goes on.
 */
#include "testing/workers_testing.hpp"

#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/store.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tezgaro::testing {

using dorvikdb::DbError;

LogCapture::LogCapture() {
    // The sink holds its own share of the state and not this, so the lines and their mutex last as
    // long as any copy of the sink.
    previous_ = common::set_log_sink([s = state_](common::LogLevel, std::string_view line) {
        std::lock_guard lk(s->m);
        s->lines.emplace_back(line);
    });
}

// Captures must end in the reverse order of their creation, or an older sink is put back over a
// newer one.
LogCapture::~LogCapture() { common::set_log_sink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    // The copy is made under the lock because other threads may still be logging.
    std::lock_guard lk(state_->m);
    return state_->lines;
}

size_t LogCapture::count(std::string_view line) const {
    std::lock_guard lk(state_->m);
    // Counts lines equal to the whole text, not lines that contain it.
    return static_cast<size_t>(std::ranges::count(state_->lines, line));
}

Alldata::Alldata()
    : adapter(std::make_shared<FakeStore>()), database(primary_workers::open_guarded_store(adapter, "T1")) {
    adapter->keep_call_names = false;  // counted only: the bed runs long histories too
}

primary_workers::WorkerRuntime Alldata::runtime() {
    return primary_workers::WorkerRuntime{
        .executor = io.get_executor(),
        .clock = clock,
        .wall_clock = primary_workers::WallClock::following(clock, TEST_WALL_START_MS)};
}

primary_workers::PrimaryWorkersOptions Alldata::options() const {
    return primary_workers::PrimaryWorkersOptions{
        .device_id = "primary-native", .tenant_id = "T1", .database = database};
}

dorvikdb::Seq Alldata::update_seq() {
    auto info = common::testing::run(database.info());
    EXPECT_TRUE(info) << (info ? "" : info.error().message());
    return info ? info->update_seq : dorvikdb::Seq{};
}

void Alldata::run_for(common::async::Clock::duration for_at_most) {
    // An io_context that ran out of work stays stopped, and without the restart a later run would
    // return at once.
    io.restart();
    common::async::run_in_virtual_time(io, clock, clock.now() + for_at_most);
}

void Alldata::settle() { common::testing::drain(io); }

dorvikdb::DocResult Alldata::write(std::string_view json) {
    // Malformed JSON throws from parse, while valid JSON that makes no document fails the test
    // here.
    auto doc = dorvikdb::Document::from_json(boost::json::parse(json));
    EXPECT_TRUE(doc) << json;
    if (!doc) return {};
    auto result = common::testing::run(database.put_document(std::move(*doc)));
    EXPECT_TRUE(result) << json << " -> " << (result ? "" : result.error().message());
    return result ? *result : dorvikdb::DocResult{};
}

dorvikdb::DocResult Alldata::open_day(std::string_view day_id) {
    // Doubled braces come out as single ones. The id is inserted without escaping, so it must hold
    // no quotes or backslashes.
    return write(fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                             R"("occurredAt":"2024-05-01T08:00:00.000Z","tenantId":"T1"}})",
                             day_id));
}

dorvikdb::DocResult Alldata::write_check_event(std::string_view operation_id, std::string_view check_id,
                                               std::string_view event_type, std::string_view payload_json,
                                               std::string_view day_id) {
    // The operation id is used twice: op-1 gives _id check-event:op-1 and operationId op-1, so
    // reusing it addresses the same document. The payload goes in without quotes and must be a
    // complete JSON value, such as {}.
    return write(
        fmt::format(R"({{"_id":"check-event:{0}","actorId":"staff-1","aggregateId":"{1}","businessDayId":"{2}",)"
                    R"("db_name":"check_events","eventType":"{3}","occurredAt":"2024-05-01T09:00:00.000Z",)"
                    R"("operationId":"{0}","payload":{4},"schemaVersion":2,"tenantId":"T1","terminalId":"till-1",)"
                    R"("type":"check_event"}})",
                    operation_id, check_id, day_id, event_type, payload_json));
}

}  // namespace tezgaro::testing
