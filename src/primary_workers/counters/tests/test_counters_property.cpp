// Random checks, seeded: the fold and the counting never misbehave on any mix of events (run under the
// undefined-behaviour sanitizer), the fold does not depend on the input order, and where every payment is valid
// and labelled the "Store" amounts add up to the fold's payment total.
#include "counter_testing.hpp"
#include "fold_testing.hpp"

#include "primary_workers/counters/calculator.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <random>

namespace tezgaro::primary_workers::counters {
namespace {

namespace json = boost::json;
using primary_workers::testing::event;

// All draws come from one seeded generator, so a run can be repeated exactly, but adding or
// removing a draw anywhere changes every value after it.
class RandomCheck {
public:
    explicit RandomCheck(uint64_t seed) : random_(seed) {}

    // `clean`: no event of another check; payments and reversals of schema 2, labelled methods, whole amounts of
    // at least 1.
    std::vector<json::value> make(bool clean) {
        std::vector<json::value> events;
        // One to twenty events, whose ids e0, e1 and so on follow their position; the targets in
        // the payloads refer to these ids.
        const int count = 1 + static_cast<int>(random_() % 20);
        for (int i = 0; i < count; ++i) events.push_back(one(i, clean));
        return events;
    }

private:
    json::value number() {
        // The choices cover integers from -1000 to 198999, exact eighths, the largest signed and
        // unsigned 64-bit values, a hugely negative double, a string, a null and tenths that
        // binary doubles mostly cannot hold exactly.
        switch (random_() % 8) {
            case 0:
                return static_cast<int64_t>(random_() % 200000) - 1000;
            case 1:
                return static_cast<double>(random_() % 100000) / 8.0;
            case 2:
                return std::numeric_limits<int64_t>::max();
            case 3:
                return std::numeric_limits<uint64_t>::max();
            case 4:
                return -1e300;
            case 5:
                return "12";
            case 6:
                return nullptr;
            default:
                return static_cast<double>(random_() % 7) / 10.0;
        }
    }

    // The first event has nothing before it to point at, and the check also avoids a division by
    // zero in the remainder.
    std::string pick_id(int below) { return below == 0 ? "none" : "e" + std::to_string(random_() % below); }

    json::value one(int i, bool clean) {
        static const char* TYPES[] = {
            "ticket_opened",    "ticket_line_added",  "ticket_line_voided", "ticket_line_gifted", "payment_recorded",
            "payment_reversed", "ticket_transferred", "ticket_closed",      "ticket_reopened",    "ticket_renamed"};
        static const char* METHODS[] = {"cash", "card", "gift", "coupon", "marketplace", "voucher"};
        const std::string id = "e" + std::to_string(i);
        const std::string type = TYPES[random_() % 10];
        // Three hours and six minutes give only 18 different times for up to 20 events, so equal
        // times are common and the fold has to order them by something else.
        const std::string time =
            "2026-03-31T1" + std::to_string(random_() % 3) + ":0" + std::to_string(random_() % 6) + ":00Z";
        // Elements of a braced list are evaluated from left to right, which keeps the draws in a
        // fixed order. Line and payment targets are earlier events of any type, while a close
        // target may also be the event itself or the one after it.
        json::object payload{{"quantity", number()},
                             {"unitPrice", number()},
                             {"productId", "p" + std::to_string(random_() % 3)},
                             {"targetLineEventId", pick_id(i)},
                             {"targetPaymentEventId", pick_id(i)},
                             {"targetCloseEventId", pick_id(i + 2)},
                             {"tableId", "t1"},
                             {"toTableId", "t2"},
                             {"expectedTotal", number()},
                             {"recordedPaymentTotal", number()},
                             {"discount", number()},
                             {"prepared", random_() % 2 == 0}};
        // Only nine operation ids and two terminals exist, so events of one check often share
        // them.
        json::object extra{
            {"operationId", "o" + std::to_string(random_() % 3) + "-line-" + std::to_string(random_() % 3)},
            {"terminalId", "T" + std::to_string(random_() % 2)}};
        if (clean && (type == "payment_recorded" || type == "payment_reversed")) {
            // Five of the six methods are drawn, leaving out "voucher". Returning here also skips
            // the changes to schema version, check and time below, which would break the equality
            // of the amounts.
            payload["method"] = METHODS[random_() % 5];
            payload["amount"] = static_cast<int64_t>(1 + random_() % 100000);
            return event(id, type, time, std::move(payload), std::move(extra));
        }
        payload["method"] = METHODS[random_() % 6];
        payload["amount"] = number();
        if (random_() % 6 == 0) extra["schemaVersion"] = static_cast<int64_t>(random_() % 4);
        // A clean check is tested first and stops the condition, so no draw is made for it here.
        if (!clean && random_() % 10 == 0) extra["aggregateId"] = "c2";
        if (random_() % 20 == 0) extra["occurredAt"] = "not a time";
        return event(id, type, time, std::move(payload), std::move(extra));
    }

    std::mt19937_64 random_;
};

TEST(CountersProperty, RandomChecksFoldOrderFreeAndStoreAmountsMatchTheirPayments) {
    // Slots depend on the local weekday and month, so the zone is fixed for the whole run.
    const testing::ScopedTimeZone zone("Europe/Istanbul");
    RandomCheck generator(20260331);
    int compared = 0;
    for (int n = 0; n < 10000; ++n) {
        // Even numbers are clean, which gives 5000 of the 10000 checks for the comparison of
        // amounts.
        const bool clean = n % 2 == 0;
        const auto events = generator.make(clean);
        const auto check = fold_check(events);
        ASSERT_TRUE(check);
        // The same events in another order must fold to the same text, which compares the whole
        // projection and not only its totals.
        const auto again = fold_check(primary_workers::testing::shuffled(events, n));
        ASSERT_EQ(common::json::to_string(primary_workers::testing::projection_json(again)),
                  common::json::to_string(primary_workers::testing::projection_json(check)))
            << "check " << n;
        // Mixed checks are counted too, though their result is not compared: the call itself is
        // the test, as it must get through any input.
        const auto counters = count_check(events);
        if (!clean) continue;
        int64_t store = 0;
        for (const auto& [key, record] : counters.reports.records()) {
            // Other dimensions count the same check from another side, so only the Store records
            // may be added up against the payments.
            if (record.dimension == "Store") store += record.counters.amount_kurus;
        }
        ASSERT_EQ(store, check->payment_total_kurus) << "check " << n;
        ++compared;
    }
    // Proves that the comparison really ran for every clean check and was not skipped.
    EXPECT_EQ(compared, 5000);
}

}  // namespace
}  // namespace tezgaro::primary_workers::counters
