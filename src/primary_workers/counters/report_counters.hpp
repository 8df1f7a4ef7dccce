// The counter block of a report document: totals, weekday slots and month slots, all signed 64-bit and
// saturating; the set of blocks one calculation fills; and the indexes the counter cycle builds over stored
// documents.
#pragma once

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>

namespace tezgaro::primary_workers::counters {

using WeekCounts = std::array<int64_t, 7>;    // Sunday 0 ... Saturday 6
using MonthCounts = std::array<int64_t, 12>;  // January 0 ... December 11

struct ReportCounters {
    MonthCounts monthly_kurus{};
    MonthCounts monthly_count{};
    int64_t count = 0;
    int64_t amount_kurus = 0;
    WeekCounts weekly_kurus{};
    WeekCounts weekly_count{};

    // Adds to the totals, and to the slots of the local date of `time` when it reads as RFC 3339.
    void add(std::string_view time, int64_t amount, int64_t count);
    // Adds every one of the 40 values.
    void add(const ReportCounters& other);

    // The `open_day` member of a report document, members in byte order of their names.
    boost::json::object to_open_day(std::string_view business_day_id) const;
    // Reads an `open_day` member back (its `business_day_id` is the caller's to compare); none unless all six
    // counter members are there and of their kinds.
    static std::optional<ReportCounters> from_doc(const boost::json::value& value);

    friend bool operator==(const ReportCounters&, const ReportCounters&) = default;
};

// A JSON integer within the signed 64-bit range (5.0 is none); none for null.
std::optional<int64_t> signed_integer(const boost::json::value* v);

std::optional<WeekCounts> read_week_counts(const boost::json::value& value);
std::optional<MonthCounts> read_month_counts(const boost::json::value& value);
boost::json::array write_week_counts(const WeekCounts& counts);
boost::json::array write_month_counts(const MonthCounts& counts);

struct CounterRecord {
    std::string key;
    std::string name;       // from the first addition; later ones keep it
    std::string dimension;  // "Store", "Product", "Table" or "User"
    ReportCounters counters;
};

// (dimension, key) in byte order, looked up without building the key's texts.
struct RecordKeyLess {
    using is_transparent = void;
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
        return std::pair<std::string_view, std::string_view>(a.first, a.second) <
            std::pair<std::string_view, std::string_view>(b.first, b.second);
    }
};

// Records by (dimension, key), in byte order.
class CounterSet {
public:
    void add(std::string_view dimension, std::string_view key, std::string_view name, std::string_view time,
             int64_t amount, int64_t count);

    const std::map<std::pair<std::string, std::string>, CounterRecord, RecordKeyLess>& records() const {
        return records_;
    }

private:
    std::map<std::pair<std::string, std::string>, CounterRecord, RecordKeyLess> records_;
};

// `_id` -> `name` of the documents that have both as text; a later document replaces an earlier one.
std::map<std::string, std::string> index_names_by_id(std::span<const boost::json::value> docs);

// (`type`, `connection_id`) -> `_id` of the report documents whose `count` is a signed 64-bit integer and whose
// other three members are text; a later document replaces an earlier one.
std::map<std::pair<std::string, std::string>, std::string> index_report_counters(
    std::span<const boost::json::value> docs);

}  // namespace tezgaro::primary_workers::counters
