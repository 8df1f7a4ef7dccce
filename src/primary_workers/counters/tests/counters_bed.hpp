// The Counters worker's test bed: alldata in memory behind the guard, in Istanbul time, with documents written as
// the registers and the front end write them, and a store in front of the worker that can fail the reads of a
// logical database or the writes of one document.
#pragma once

#include "counter_testing.hpp"

#include "primary_workers/counters/counters_worker.hpp"
#include "testing/workers_testing.hpp"

#include <common/json.hpp>
#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <boost/json/parse.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>

namespace tezgaro::primary_workers::counters::testing {

inline constexpr std::string_view DAY = "business-day-event:day-0001";

struct CountersBed {
    ScopedTimeZone istanbul{"Europe/Istanbul"};
    tezgaro::testing::Alldata bed;
    std::shared_ptr<tezgaro::testing::FakeStore> faults = std::make_shared<tezgaro::testing::FakeStore>(bed.adapter);
    WorkerContext context =
        WorkerContext::make(open_guarded_store(faults, "T1"), "T1", std::nullopt, "primary-native", bed.runtime());
    std::unique_ptr<Counters> worker = std::make_unique<Counters>(context);
    int operations = 0;

    CountersBed() { bed.open_day(DAY); }

    template <typename T>
    T run(boost::asio::awaitable<T> aw) {
        return common::testing::run(std::move(aw));
    }

    // One pass; fails the test when it fails.
    uint64_t cycle() {
        auto written = run(worker->run_counter_cycle());
        EXPECT_TRUE(written) << (written ? "" : written.error().message());
        return written ? *written : 0;
    }
    // The worker as a restart leaves it: nothing in memory.
    void restart() { worker = std::make_unique<Counters>(context); }

    // Straight into the store, as replication hands a peer's copy over (the guard would refuse a till that
    // wrote it).
    void replicated(std::string_view json) {
        auto doc = dorvikdb::Document::from_json(boost::json::parse(json));
        ASSERT_TRUE(doc) << json;
        std::vector<dorvikdb::Document> docs;
        docs.push_back(std::move(*doc));
        auto written = run(bed.adapter->bulk_docs(std::move(docs), {}));
        ASSERT_TRUE(written && written->size() == 1 && written->front().ok) << json;
    }

    // An event of `check` as a register writes it; no day when `day` is empty.
    void event(std::string_view check, std::string_view type, std::string_view payload, std::string_view day = DAY,
               std::string_view op = {}) {
        bed.write(event_text(check, type, payload, day, op));
    }
    std::string event_text(std::string_view check, std::string_view type, std::string_view payload,
                           std::string_view day = DAY, std::string_view op = {}) {
        const std::string operation = op.empty() ? fmt::format("op{:04}", ++operations) : std::string(op);
        const std::string day_member = day.empty() ? "" : fmt::format(R"("businessDayId":"{}",)", day);
        return fmt::format(R"({{"_id":"check-event:{0}","actorId":"garson-1","aggregateId":"{1}",{2})"
                           R"("db_name":"check_events","eventType":"{3}","occurredAt":"2024-05-01T09:00:00.000Z",)"
                           R"("operationId":"{0}","payload":{4},"schemaVersion":2,"tenantId":"T1",)"
                           R"("terminalId":"till-1","type":"check_event"}})",
                           operation, check, day_member, type, payload);
    }
    // The next business day, opened the morning after.
    void open_next_day(std::string_view id) {
        bed.write(fmt::format(R"({{"_id":"{}","db_name":"business_day_events","eventType":"business_day_opened",)"
                              R"("occurredAt":"2024-05-02T08:00:00.000Z","tenantId":"T1"}})",
                              id));
    }
    void payment(std::string_view check, std::string_view method, int64_t kurus, std::string_view day = DAY) {
        event(check, "payment_recorded", fmt::format(R"({{"method":"{}","amount":{}}})", method, kurus), day);
    }
    // An order line of one product (its own order, line 0).
    void line(std::string_view check, std::string_view product, int64_t unit_price, double quantity,
              std::string_view day = DAY) {
        const std::string op = fmt::format("ord{:04}-line-0", ++operations);
        event(check, "ticket_line_added",
              fmt::format(R"({{"productId":"{}","productNameSnapshot":"Ürün {}","unitPrice":{},"quantity":{}}})",
                          product, product, unit_price, quantity),
              day, op);
    }
    // Opened at `table`, one line, paid in cash and closed.
    void closed_check(std::string_view check, std::string_view table, int64_t kurus, std::string_view day = DAY) {
        event(check, "ticket_opened", fmt::format(R"({{"tableId":"{}"}})", table), day);
        line(check, "p-ayran", kurus, 1, day);
        payment(check, "cash", kurus, day);
        event(check, "ticket_closed", fmt::format(R"({{"expectedTotal":{0},"recordedPaymentTotal":{0}}})", kurus), day);
    }
    void close_day(std::string_view open_id = DAY) {
        bed.write(fmt::format(R"({{"_id":"business-day-event:close-{0}","db_name":"business_day_events",)"
                              R"("eventType":"business_day_closed","occurredAt":"2024-05-01T22:00:00.000Z",)"
                              R"("payload":{{"targetOpenEventId":"{1}"}},"tenantId":"T1"}})",
                              ++operations, open_id));
    }

    std::optional<boost::json::object> doc(std::string_view id) {
        auto read = run(bed.database.get(id));
        if (!read) return std::nullopt;
        auto body = read->body.as_object();
        body["_rev"] = read->rev ? read->rev->to_string() : "";
        return body;
    }
    std::string rev(std::string_view id) {
        const auto d = doc(id);
        return d ? std::string(d->at("_rev").as_string()) : "";
    }
    static std::string text(const boost::json::value& v) { return common::json::to_string(v); }
};

// 7 (or 12) slots, `value` at `at`.
inline boost::json::array slots(size_t n, size_t at, int64_t value) {
    boost::json::array out(n, boost::json::value(0));
    out[at] = value;
    return out;
}

// Wednesday 1 May 2024, the test events' local date in Istanbul.
inline constexpr size_t WEDNESDAY = 3;
inline constexpr size_t MAY = 4;

}  // namespace tezgaro::primary_workers::counters::testing
