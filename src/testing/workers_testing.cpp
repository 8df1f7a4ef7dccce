#include "testing/workers_testing.hpp"

#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/store.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>

namespace tezgaro::testing {

using dorvikdb::DbError;

std::optional<DbError> CountingAdapter::count(AdapterOp op) {
    const uint64_t n = ++calls_[static_cast<size_t>(op)];
    std::lock_guard lk(m_);
    auto it = std::ranges::find_if(failures_, [&](const Failure& f) { return f.op == op && f.k == n; });
    if (it == failures_.end()) return std::nullopt;
    DbError error = it->error;
    failures_.erase(it);
    return error;
}

void CountingAdapter::fail_call(AdapterOp op, uint64_t k, DbError error) {
    std::lock_guard lk(m_);
    failures_.push_back(Failure{op, k, std::move(error)});
}

void CountingAdapter::shorten_next_bulk_reply(size_t keep) {
    std::lock_guard lk(m_);
    bulk_keep_ = keep;
}

dorvikdb::DbResult<dorvikdb::DbInfo> CountingAdapter::info() {
    if (auto e = count(AdapterOp::info)) co_return std::unexpected(*e);
    co_return co_await inner->info();
}

dorvikdb::DbResult<dorvikdb::Document> CountingAdapter::get(std::string_view doc_id, dorvikdb::GetOptions options) {
    std::string id(doc_id);  // the view may not outlive the first suspension
    if (auto e = count(AdapterOp::get)) co_return std::unexpected(*e);
    co_return co_await inner->get(id, std::move(options));
}

dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> CountingAdapter::bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                                dorvikdb::BulkDocsOptions options) {
    if (auto e = count(AdapterOp::bulk_docs)) co_return std::unexpected(*e);
    auto results = co_await inner->bulk_docs(std::move(docs), options);
    std::optional<size_t> keep;
    {
        std::lock_guard lk(m_);
        keep = std::exchange(bulk_keep_, std::nullopt);
    }
    if (results && keep && results->size() > *keep) results->resize(*keep);
    co_return results;
}

dorvikdb::DbResult<dorvikdb::AllDocsResponse> CountingAdapter::all_docs(dorvikdb::AllDocsOptions options) {
    if (auto e = count(AdapterOp::all_docs)) co_return std::unexpected(*e);
    co_return co_await inner->all_docs(std::move(options));
}

dorvikdb::DbResult<dorvikdb::ChangesResponse> CountingAdapter::changes(dorvikdb::ChangesQuery query) {
    if (auto e = count(AdapterOp::changes)) co_return std::unexpected(*e);
    co_return co_await inner->changes(std::move(query));
}

dorvikdb::DbResult<dorvikdb::BulkGetResponse> CountingAdapter::bulk_get(std::vector<dorvikdb::BulkGetItem> items) {
    if (auto e = count(AdapterOp::bulk_get)) co_return std::unexpected(*e);
    co_return co_await inner->bulk_get(std::move(items));
}

LogCapture::LogCapture() {
    previous_ = common::set_log_sink([s = state_](common::LogLevel, std::string_view line) {
        std::lock_guard lk(s->m);
        s->lines.emplace_back(line);
    });
}

LogCapture::~LogCapture() { common::set_log_sink(std::move(previous_)); }

std::vector<std::string> LogCapture::lines() const {
    std::lock_guard lk(state_->m);
    return state_->lines;
}

size_t LogCapture::count(std::string_view line) const {
    std::lock_guard lk(state_->m);
    return static_cast<size_t>(std::ranges::count(state_->lines, line));
}

Alldata::Alldata()
    : adapter(std::make_shared<CountingAdapter>(dorvikdb::testing::memory_adapter())),
      database(primary_workers::open_guarded_store(adapter, "T1")) {}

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
    io.restart();
    common::async::run_in_virtual_time(io, clock, clock.now() + for_at_most);
}

void Alldata::settle() { common::testing::drain(io); }

dorvikdb::DocResult Alldata::write(std::string_view json) {
    auto doc = dorvikdb::Document::from_json(boost::json::parse(json));
    EXPECT_TRUE(doc) << json;
    if (!doc) return {};
    auto result = common::testing::run(database.put_document(std::move(*doc)));
    EXPECT_TRUE(result) << json << " -> " << (result ? "" : result.error().message());
    return result ? *result : dorvikdb::DocResult{};
}

dorvikdb::DocResult Alldata::open_day(std::string_view day_id) {
    return write(fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                             R"("occurredAt":"2024-05-01T08:00:00.000Z","tenantId":"T1"}})",
                             day_id));
}

dorvikdb::DocResult Alldata::write_check_event(std::string_view operation_id, std::string_view check_id,
                                               std::string_view event_type, std::string_view payload_json,
                                               std::string_view day_id) {
    return write(
        fmt::format(R"({{"_id":"check-event:{0}","actorId":"staff-1","aggregateId":"{1}","businessDayId":"{2}",)"
                    R"("db_name":"check_events","eventType":"{3}","occurredAt":"2024-05-01T09:00:00.000Z",)"
                    R"("operationId":"{0}","payload":{4},"schemaVersion":2,"tenantId":"T1","terminalId":"till-1",)"
                    R"("type":"check_event"}})",
                    operation_id, check_id, day_id, event_type, payload_json));
}

}  // namespace tezgaro::testing
