// The guard registered on a real store through the database handle, for the tests of its rules, its calendar
// and its check-day index.
#pragma once

#include "pos_guard/business_day_lock.hpp"
#include "pos_guard/classify.hpp"
#include "pos_guard/guard.hpp"

#include <dorvikdb/testing/store.hpp>

#include <common/json.hpp>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <set>

namespace pos_guard::guard_testing {

using dorvikdb::Database;
using dorvikdb::DbResult;
using dorvikdb::DocResult;
using dorvikdb::Document;
using dorvikdb::UserCtx;
using dorvikdb::testing::J;
using dorvikdb::testing::run;

inline const std::vector<std::string> TILL = {"tezgaro:lan", "_admin"};
inline const std::vector<std::string> LAN = {"tezgaro:lan"};
inline const std::vector<std::string> CLOUD = {"tezgaro:cloud"};
// The default day of the helpers below: open_day uses it as the event's id, close_json as its
// target and check_json as the businessDayId, so documents built with the defaults belong
// together.
inline constexpr std::string_view DAY = "business-day-event:o1";

// What the business-day view held, read under its lock.
struct Snapshot {
    // Check this first: when the lock gave no view it stays false, and the empty open_day then
    // says nothing about whether a day is open.
    bool ok = false;
    dorvikdb::Seq update_seq;
    std::optional<std::string> open_day;
    DaySet days;
};

inline boost::asio::awaitable<Snapshot> read_view(PosGuard& guard) {
    auto view = co_await guard.lock_business_day();
    if (!view) co_return Snapshot{};
    // Copied while the view is still held, so the snapshot outlives the lock but does not follow
    // later writes. The values go in by position, in the order Snapshot declares them.
    co_return Snapshot{true, view->entry->update_seq, view->entry->open_day, view->entry->days};
}

class GuardTest : public ::testing::Test {
protected:
    std::shared_ptr<dorvikdb::TlvdAdapter> adapter = dorvikdb::testing::memory_adapter();
    // Built from adapter, so it must stay declared after it. The first half is the guarded
    // database, the second the guard itself.
    std::pair<Database, std::shared_ptr<PosGuard>> registered = register_guard(Database(adapter), "T1");

    Database as(const std::vector<std::string>& roles) const {
        return registered.first.with_user_ctx(UserCtx{"writer", roles});
    }

    // One document through the bulk write; its result.
    DocResult write(const std::vector<std::string>& roles, const std::string& json, bool new_edits = true) {
        auto doc = Document::from_json(J(json));
        EXPECT_TRUE(doc) << json;
        std::vector<Document> docs{std::move(*doc)};
        dorvikdb::BulkDocsOptions options{.new_edits = new_edits};
        auto results = run(as(roles).bulk_docs(std::move(docs), options));
        EXPECT_TRUE(results) << (results ? "" : results.error().message());
        // A failed call, or a count other than one, comes back as a default DocResult, so the
        // caller never reads the front of an empty list.
        return results && results->size() == 1 ? results->front() : DocResult{};
    }

    std::string rev_of(const std::string& id) {
        // Asks the store directly instead of the guarded database; a missing document or one
        // without a revision gives an empty string.
        auto doc = run(adapter->get(id, dorvikdb::GetOptions{}));
        return doc && doc->rev ? doc->rev->to_string() : "";
    }

    void expect_ok(const std::vector<std::string>& roles, const std::string& json) {
        const auto r = write(roles, json);
        EXPECT_TRUE(r.ok) << json << " -> " << r.reason.value_or("");
    }

    void expect_refused(const std::vector<std::string>& roles, const std::string& json, std::string_view reason) {
        const auto r = write(roles, json);
        EXPECT_FALSE(r.ok) << json;
        EXPECT_EQ(r.error, dorvikdb::DbErrorKind::Forbidden) << json;
        // The whole reason text is compared, so rewording a refusal in the guard breaks the tests
        // that expect it; a refusal without a reason fails too.
        EXPECT_EQ(r.reason, std::string(reason)) << json;
    }

    void open_day(std::string_view id = DAY, std::string_view at = "2024-05-01T08:00:00Z") {
        expect_ok(TILL,
                  fmt::format(R"({{"_id":"{}","eventType":"business_day_opened",)"
                              R"("occurredAt":"{}","db_name":"business_day_events"}})",
                              id, at));
    }
    std::string close_json(std::string id, std::string_view day = DAY) {
        // Only builds the text; the test chooses the roles and writes it. The 22:00 close lies
        // after open_day's default 08:00 and check_json's 09:00.
        return fmt::format(R"({{"_id":"{}","eventType":"business_day_closed","occurredAt":"2024-05-01T22:00:00Z",)"
                           R"("db_name":"business_day_events","payload":{{"targetOpenEventId":"{}"}}}})",
                           id, day);
    }
    std::string check_json(std::string id, std::string check, std::string_view type, std::string_view payload,
                           std::string_view day = DAY) {
        // The payload is pasted in without quotes, so it must be a JSON value itself, such as
        // {"n":1}, while the other arguments become strings.
        return fmt::format(R"({{"_id":"{}","aggregateId":"{}","businessDayId":"{}","db_name":"check_events",)"
                           R"("eventType":"{}","occurredAt":"2024-05-01T09:00:00Z","payload":{}}})",
                           id, check, day, type, payload);
    }
};

}  // namespace pos_guard::guard_testing
