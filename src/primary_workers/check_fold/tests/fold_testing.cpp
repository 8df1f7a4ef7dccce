/*
 * Supplies what the check fold tests share: event documents with default members, a JSON form of a
 * folded check, a JSON comparison, shuffled input and the stored golden cases. A golden case
 * carries events and the expected fold as JSON; projection_json brings a fold result into a JSON
 * form that same_json can compare. shuffled reorders and repeats events without changing which
 * document of an id comes first, so the fold of its output can be held against the fold of its
 * input.
 */
#include "fold_testing.hpp"

#include <common/file.hpp>
#include <common/json.hpp>

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>

namespace tezgaro::primary_workers::testing {

namespace json = boost::json;

json::value event(std::string_view id, std::string_view type, std::string_view occurred_at, json::object payload,
                  json::object extra) {
    json::object doc{{"_id", id},
                     {"db_name", "check_events"},
                     {"type", "check_event"},
                     {"schemaVersion", 2},
                     {"eventType", type},
                     {"aggregateId", "c1"},
                     {"businessDayId", "bd1"},
                     {"terminalId", "T1"},
                     {"occurredAt", occurred_at},
                     {"payload", std::move(payload)}};
    // Entries of `extra` replace or add top-level members, and a null entry removes the member,
    // which is how a document without `_id` is built. A member that holds JSON null cannot be made
    // this way.
    for (auto& [name, value] : extra) {
        if (value.is_null()) {
            doc.erase(name);
        } else {
            doc[name] = value;
        }
    }
    return doc;
}

namespace {

json::value optional_text(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

json::array texts(const std::vector<std::string>& list) {
    json::array out;
    for (const auto& text : list) out.emplace_back(text);
    return out;
}

std::string_view status_text(CheckStatus status) {
    switch (status) {
        case CheckStatus::Open:
            return "open";
        case CheckStatus::Closed:
            return "closed";
        case CheckStatus::Unknown:
            break;
    }
    return "unknown";
}

// Two integers of the same kind are compared exactly, since a double would make large neighbours
// equal. Mixed kinds meet as doubles, so 3 and 3.0 are the same.
bool same_number(const json::value& a, const json::value& b) {
    if (a.is_int64() && b.is_int64()) return a.get_int64() == b.get_int64();
    if (a.is_uint64() && b.is_uint64()) return a.get_uint64() == b.get_uint64();
    return a.to_number<double>() == b.to_number<double>();
}

}  // namespace

// No check becomes JSON null. Absent optional texts also become null members instead of being left
// out, because same_json compares the number of members.
json::value projection_json(const std::optional<FoldedCheck>& check) {
    if (!check) return nullptr;
    json::array lines;
    for (const CheckLine& line : check->lines) {
        lines.push_back(json::object{{"sourceEventId", line.source_event_id},
                                     {"unitPriceKurus", line.unit_price_kurus},
                                     {"quantity", line.quantity},
                                     {"voidedQuantity", line.voided_quantity},
                                     {"giftedQuantity", line.gifted_quantity}});
    }
    json::array payments;
    for (const CheckPayment& payment : check->payments) {
        payments.push_back(json::object{{"sourceEventId", payment.source_event_id},
                                        {"method", payment.method},
                                        {"amountKurus", payment.amount_kurus},
                                        {"discountKurus", payment.discount_kurus},
                                        {"reversed", payment.reversed}});
    }
    return json::object{{"checkId", check->check_id},
                        {"lines", std::move(lines)},
                        {"payments", std::move(payments)},
                        {"appliedEventIds", texts(check->applied_event_ids)},
                        {"anomalyCodes", texts(check->anomaly_codes)},
                        {"tableId", optional_text(check->table_id)},
                        {"businessDayId", optional_text(check->business_day_id)},
                        {"subtotalKurus", check->subtotal_kurus},
                        {"paymentTotalKurus", check->payment_total_kurus},
                        {"discountTotalKurus", check->discount_total_kurus},
                        {"status", status_text(check->status)}};
}

bool same_json(const json::value& a, const json::value& b) {
    // Numbers go before the kind test, which would otherwise tell 3 from 3.0.
    if (a.is_number() && b.is_number()) return same_number(a, b);
    if (a.kind() != b.kind()) return false;
    if (a.is_array()) {
        const auto& x = a.get_array();
        const auto& y = b.get_array();
        return x.size() == y.size() && std::equal(x.begin(), x.end(), y.begin(), same_json);
    }
    if (a.is_object()) {
        const auto& x = a.get_object();
        const auto& y = b.get_object();
        if (x.size() != y.size()) return false;
        // Keys within an object are unique, so with equal sizes it is enough to look up the
        // members of one side in the other. Member order does not matter, while array order does.
        return std::all_of(x.begin(), x.end(), [&](const auto& entry) {
            const auto* other = y.if_contains(entry.key());
            return other != nullptr && same_json(entry.value(), *other);
        });
    }
    return a == b;
}

// Repeats about a quarter of the documents and shuffles the result. The seed fixes the outcome for
// a given standard library; std::shuffle may give another order in a different one.
std::vector<json::value> shuffled(const std::vector<json::value>& events, uint64_t seed) {
    std::mt19937_64 random(seed);
    std::vector<json::value> out = events;
    for (const auto& doc : events) {
        if (random() % 4 == 0) out.push_back(doc);
    }
    std::vector<size_t> order(out.size());
    for (size_t i = 0; i < order.size(); ++i) order[i] = i;
    std::shuffle(order.begin(), order.end(), random);
    // Documents sharing an id keep their order among themselves: the first one in input order is the one folded.
    std::map<std::string, std::vector<size_t>> by_id;
    for (size_t i = 0; i < out.size(); ++i)
        by_id[common::json::to_string(out[i].as_object().contains("_id") ? out[i].at("_id") : json::value())].push_back(
            i);
    std::vector<json::value> result(out.size());
    for (const auto& [id, slots] : by_id) {
        std::vector<size_t> places;
        for (size_t i = 0; i < order.size(); ++i) {
            // Collects the positions the shuffle gave to this group, in rising order; `slots` is
            // rising as well, so pairing them restores the group's own order. With documents A, B,
            // A2 and order 2, 0, 1, where A and A2 share an id, the group's places are 0 and 1,
            // and the result is A, A2, B.
            if (std::find(slots.begin(), slots.end(), order[i]) != slots.end()) places.push_back(i);
        }
        for (size_t k = 0; k < slots.size(); ++k) result[places[k]] = out[slots[k]];
    }
    return result;
}

// A file that is missing or is no JSON array marks the running test as failed and returns no
// cases, so a caller looping over the result runs nothing. `counters` stays null for an entry that
// has none.
std::vector<GoldenCase> golden_check_folds() {
    std::vector<GoldenCase> cases;
    const auto text = common::read_file(std::string(TEZGARO_GOLDEN_DIR) + "/check_folds.json");
    if (!text) {
        ADD_FAILURE() << "check_folds.json does not read";
        return cases;
    }
    auto parsed = common::json::parse(*text);
    if (!parsed || !parsed->is_array()) {
        ADD_FAILURE() << "check_folds.json is no JSON array";
        return cases;
    }
    for (const auto& entry : parsed->get_array()) {
        const auto& object = entry.as_object();
        GoldenCase golden{std::string(object.at("name").as_string()), {}, object.at("fold"), nullptr};
        for (const auto& doc : object.at("events").as_array()) golden.events.push_back(doc);
        if (const auto* counters = object.if_contains("counters")) golden.counters = *counters;
        cases.push_back(std::move(golden));
    }
    return cases;
}

}  // namespace tezgaro::primary_workers::testing
