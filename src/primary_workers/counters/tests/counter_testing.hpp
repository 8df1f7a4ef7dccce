// Test support of the counters: a time zone for the length of a test, and the counters as the golden file holds
// them.
#pragma once

#include "primary_workers/counters/calculator.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <cstdlib>
#include <ctime>
#include <optional>
#include <string>

namespace tezgaro::primary_workers::counters::testing {

// Sets TZ for its own lifetime and puts the earlier state back at the end. The variable belongs to
// the whole process, so two objects must end in the reverse order of their making, and no other
// thread may read the environment meanwhile.
class ScopedTimeZone {
public:
    explicit ScopedTimeZone(const char* zone) {
        // The text is copied because the setenv that follows may invalidate the pointer getenv
        // returned.
        if (const char* old = std::getenv("TZ")) saved_ = old;
        ::setenv("TZ", zone, 1);
        ::tzset();
    }
    ~ScopedTimeZone() {
        // A TZ that was unset before is removed again, since an empty value would not mean the
        // same as none. The tzset at the end makes the C library take up the restored zone.
        if (saved_) {
            ::setenv("TZ", saved_->c_str(), 1);
        } else {
            ::unsetenv("TZ");
        }
        ::tzset();
    }
    // A copy would restore the zone a second time, possibly in the middle of another object's
    // life.
    ScopedTimeZone(const ScopedTimeZone&) = delete;
    ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

private:
    // None means TZ was not set at construction, which differs from being set to an empty text.
    std::optional<std::string> saved_;
};

// {"reports": [{type, connectionId, description, count, amountKurus, the four slot arrays}...] in map order,
//  "productUnits": {id: quantity}}
inline boost::json::value counters_json(const CheckCounters& counters) {
    boost::json::array reports;
    // The map key goes unused, as the record holds its own dimension and key.
    for (const auto& [key, record] : counters.reports.records()) {
        const auto& c = record.counters;
        reports.push_back(boost::json::object{{"type", record.dimension},
                                              {"connectionId", record.key},
                                              {"description", record.name},
                                              {"count", c.count},
                                              {"amountKurus", c.amount_kurus},
                                              {"weekly_kurus", write_week_counts(c.weekly_kurus)},
                                              {"weekly_count", write_week_counts(c.weekly_count)},
                                              {"monthly_kurus", write_month_counts(c.monthly_kurus)},
                                              {"monthly_count", write_month_counts(c.monthly_count)}});
    }
    boost::json::object units;
    for (const auto& [id, quantity] : counters.product_units) units[id] = quantity;
    return boost::json::object{{"reports", std::move(reports)}, {"productUnits", std::move(units)}};
}

}  // namespace tezgaro::primary_workers::counters::testing
