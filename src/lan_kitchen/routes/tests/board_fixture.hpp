// Documents of a kitchen board as the workers and the tills write them: tickets, the displays' status events,
// a check's lifecycle and void events, and tables, on a store that counts its reads.
#pragma once

#include "common/json.hpp"
#include "common/time.hpp"
#include "lan_kitchen/routes/tests/kitchen_hub.hpp"

#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace kitchen_test {

inline constexpr int64_t DAY_START = NOW - 86'400'000;
inline constexpr int64_t READY_START = NOW - 600'000;

inline std::string at(int64_t ms) { return common::format_rfc3339_ms(ms); }

// A ticket the board shows as it stands: POS, one line of one, placed at `placed_ms`.
inline boost::json::object ticket(std::string_view id, std::string_view check_id, int64_t placed_ms) {
    return {
        {"_id", fmt::format("kitchen-ticket:{}", id)},
        {"db_name", "kitchen_tickets"},
        {"type", "kitchen_ticket"},
        {"checkId", check_id},
        {"tableName", "Masa 1"},
        {"source", "POS"},
        {"owner", "Ali"},
        {"items", boost::json::array{boost::json::object{{"lineId", "line-1"}, {"name", "Çorba"}, {"quantity", 1}}}},
        {"placedAt", at(placed_ms)}};
}

// A status event of a ticket; `suffix` keeps two events of one status apart.
inline std::string status_event(std::string_view ticket_id, std::string_view status, int64_t at_ms,
                                std::string_view suffix = "") {
    return fmt::format(R"({{"_id":"kitchen-event:kitchen-ticket:{}:{}{}","db_name":"kitchen_events",)"
                       R"("type":"kitchen_event","ticketId":"kitchen-ticket:{}","checkId":"c","status":"{}",)"
                       R"("kitchenDeviceId":"kds","occurredAt":"{}"}})",
                       ticket_id, status, suffix, ticket_id, status, at(at_ms));
}

inline std::string check_event(std::string_view operation_id, std::string_view check_id, std::string_view type,
                               std::string_view payload) {
    return fmt::format(R"({{"_id":"check-event:{}","type":"check_event","db_name":"check_events",)"
                       R"("aggregateId":"{}","eventType":"{}","payload":{}}})",
                       operation_id, check_id, type, payload);
}

inline std::string table(std::string_view id, std::string_view name) {
    return fmt::format(R"({{"_id":"{}","db_name":"tables","name":"{}"}})", id, name);
}

inline void write(KitchenHub& hub, const boost::json::object& doc) { hub.write(common::json::to_string(doc)); }

}  // namespace kitchen_test
