// One activity sample: the open checks' average subtotal, the local time and the open checks per table, appended
// to the activity report (made with its opening element when there is none).
#include "primary_workers/check_fold/event_fields.hpp"
#include "primary_workers/counters/calculator.hpp"
#include "primary_workers/counters/counters_worker.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace tezgaro::primary_workers::counters {

namespace {

namespace json = boost::json;

// The report the front end draws, as this worker first makes it: one opening element per array.
json::object activity_creation_body() {
    return json::object{{"db_name", "reports"},
                        {"type", "Activity"},
                        {"name", "Aktivite"},
                        {"activity", json::array{0}},
                        {"activity_time", json::array{"GB"}},
                        {"activity_count", json::array{0}}};
}

// The first listed report of type "Activity" (capital A) with an `activity` array and a text `_id`.
std::optional<std::string> activity_report_id(const store::Docs& reports) {
    for (const json::value& doc : reports) {
        const auto type = text_of(member(doc, {"type"}));
        const auto* activity = member(doc, {"activity"});
        const auto id = text_of(member(doc, {"_id"}));
        if (type && *type == "Activity" && activity != nullptr && activity->is_array() && id) return std::string(*id);
    }
    return std::nullopt;
}

// A member that is missing or not an array starts empty.
json::array& array_member(json::object& doc, std::string_view name) {
    json::value& slot = doc[name];
    if (!slot.is_array()) slot = json::array();
    return slot.get_array();
}

}  // namespace

store::StoreResult<bool> Counters::take_activity_sample() {
    CO_TRY_ASSIGN(open_day, co_await open_day_.get(context_));
    if (!open_day) co_return false;
    CO_TRY_ASSIGN(snapshot, co_await store::refresh_check_event_cache(context_));
    const auto checks = fold_checks_matching(group_by_check(*snapshot, std::nullopt), open_day->id);
    const auto tables = co_await store::find_by_db_name(context_, "tables", COUNTERS_QUERY_LIMIT);
    const size_t table_count = tables ? tables->size() : 0;
    const ActivityValues values = activity_values(checks, table_count, context_.runtime.wall_clock.now_ms() / 1000);

    CO_TRY_ASSIGN(reports, co_await store::find_by_db_name(context_, "reports", COUNTERS_QUERY_LIMIT));
    std::string id;
    if (auto found = activity_report_id(reports)) {
        id = std::move(*found);
    } else {
        id = std::string(ACTIVITY_REPORT_ID);
        // A conflict is a report of that id that did not qualify: the sample goes to it all the same.
        CO_TRY(co_await store::put_doc_gated(context_, id, activity_creation_body()));
    }
    const std::string now = store::write_time_text(context_);
    CO_TRY_ASSIGN(outcome, co_await store::update_doc_gated(context_, id, [&](json::value& doc) {
                      auto* obj = doc.if_object();
                      if (obj == nullptr) return false;
                      array_member(*obj, "activity").emplace_back(values.average_kurus);
                      array_member(*obj, "activity_time").emplace_back(values.time);
                      array_member(*obj, "activity_count").emplace_back(values.occupancy);
                      (*obj)["updatedAt"] = now;
                      return true;
                  }));
    co_return outcome == store::UpdateOutcome::Written;
}

}  // namespace tezgaro::primary_workers::counters
