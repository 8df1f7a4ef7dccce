// The totals and close state of a check folded from its events, the close-payload check, and the labels of a
// business day's checks that are not validly closed. Money in kuruş.
#pragma once

#include "pos_guard/ordering.hpp"
#include "pos_guard/state.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pos_guard {

struct CheckLine {
    std::string id;
    int64_t unit_price = 0;
    double quantity = 0;
    double voided = 0;
    double gifted = 0;
};

struct CheckPayment {
    std::string id;
    std::string method;
    int64_t amount = 0;
    int64_t discount = 0;
    bool reversed = false;
};

enum class CloseState { None, Open, Closed };

struct CheckTotals {
    std::vector<CheckLine> lines;
    std::vector<CheckPayment> payments;
    std::optional<std::string> business_day_id;
    std::optional<std::string> check_no;
    double line_total = 0;
    double payment_total = 0;
    CloseState close_state = CloseState::None;
    std::optional<EventPair> closing_event;

    // False only in strict mode for an event whose target line or payment is not known yet.
    bool apply(const std::string& event_id, const boost::json::value& event, const DaySet& reopened_closes,
               bool strict);
};

// Money of an event's member in kuruş: integer kuruş from schema 2 on, lira with two decimals before. None when
// the value is not a number.
std::optional<int64_t> money_kurus(const boost::json::value* value, const boost::json::value& event);

// The four conditions of a valid close, over the check's events (to place payments against the close).
bool close_is_valid(const CheckTotals& totals, const std::vector<EventPair>& events);

// Labels ("#" and the check number, else the check id) of the day's checks that are open or not validly
// closed, in byte order.
std::vector<std::string> open_checks_of_day(std::vector<EventPair> events, std::string_view day);

}  // namespace pos_guard
