/*
 * Remembers when business days opened and closed, in milliseconds, and tells whether a moment fell
 * inside a closed day. Event documents enter one at a time through absorb, merge joins two
 * collections, and the JSON pair saves and restores one. Both maps are keyed by the opening
 * event's id, which is how covers pairs the two ends of a day.
 */
#include "pos_guard/classify.hpp"
#include "pos_guard/rules.hpp"

#include <boost/json/object.hpp>

#include <algorithm>
#include <limits>

namespace pos_guard {
namespace {

std::map<std::string, int64_t> read_times(const boost::json::value& value, std::string_view member) {
    std::map<std::string, int64_t> out;
    const auto* obj = value.if_object();
    if (obj == nullptr) return out;
    const auto* inner = obj->if_contains(member);
    if (inner == nullptr || !inner->is_object()) return out;
    for (const auto& [key, v] : inner->get_object()) {
        // Unsigned values are taken only up to the int64_t maximum, so the cast cannot wrap; other
        // kinds, such as strings or doubles, are skipped.
        if (v.is_int64()) {
            out.emplace(std::string(key), v.get_int64());
        } else if (v.is_uint64() && v.get_uint64() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
            out.emplace(std::string(key), static_cast<int64_t>(v.get_uint64()));
        }
    }
    return out;
}

boost::json::object write_times(const std::map<std::string, int64_t>& times) {
    boost::json::object out;
    for (const auto& [key, t] : times) out.emplace(key, t);
    return out;
}

}  // namespace

void DayRanges::absorb(std::string_view id, const boost::json::value& doc) {
    const auto occurred = string_member(doc, "occurredAt");
    if (!occurred) return;
    const auto t = parse_rfc3339_ms(*occurred);
    if (!t) return;
    const std::string_view type = event_type(doc);
    if (type == BUSINESS_DAY_OPENED) {
        opened.insert_or_assign(std::string(id), *t);
    } else if (type == BUSINESS_DAY_CLOSED) {
        if (auto day = closed_day_target(doc)) {
            // The earliest close wins in either order: closes at 22:00 and 20:00 for one day leave
            // 20:00.
            auto [it, inserted] = closed.emplace(std::move(*day), *t);
            if (!inserted) it->second = std::min(it->second, *t);
        }
    }
}

void DayRanges::merge(const DayRanges& other) {
    // An opening already held here keeps its time, unlike in absorb, where the later call replaces
    // it.
    for (const auto& [day, t] : other.opened) opened.emplace(day, t);
    for (const auto& [day, t] : other.closed) {
        auto [it, inserted] = closed.emplace(day, t);
        if (!inserted) it->second = std::min(it->second, t);
    }
}

bool DayRanges::covers(int64_t t) const {
    for (const auto& [day, c] : closed) {
        const auto f = opened.find(day);
        // Both ends count: a day from 08:00 to 22:00 covers 22:00 itself but not a millisecond
        // later.
        if (f != opened.end() && f->second <= c && f->second <= t && t <= c) return true;
    }
    return false;
}

boost::json::value DayRanges::to_json() const {
    boost::json::object out;
    out.emplace("closed", write_times(closed));
    out.emplace("opened", write_times(opened));
    return out;
}

DayRanges DayRanges::from_json(const boost::json::value& value) {
    // Filled by position with two maps of one type, so swapping them would still compile.
    return {read_times(value, "opened"), read_times(value, "closed")};
}

}  // namespace pos_guard
