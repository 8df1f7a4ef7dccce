// The board's kitchen tickets and status reports of the last day, held between polls: the first board reads every
// ticket and report once, each later one only the store's changes since the board before it. A store that holds a
// year of tickets costs a poll its last seconds' changes, not a walk of the year.
#pragma once

#include <dorvikdb/error.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace tezgaro::lan_kitchen {

inline constexpr std::string_view KITCHEN_TICKET_PREFIX = "kitchen-ticket:";
inline constexpr std::string_view KITCHEN_EVENT_PREFIX = "kitchen-event:";

struct RecentKitchenDocs {
    std::vector<boost::json::value> tickets;  // whole documents, in id order
    std::vector<boost::json::value> events;   // their `db_name`, `occurredAt`, `status` and `ticketId`, in id order
};

class HeldKitchenDocs {
public:
    // The tickets placed and the reports made at or after `day_start` (and those whose time cannot be read: the
    // board judges them), as the store holds them now. A purge, or a store whose sequence went back, reads all
    // again; a failed read keeps what was held.
    boost::asio::awaitable<std::expected<RecentKitchenDocs, dorvikdb::DbError>> read(const dorvikdb::Database& database,
                                                                                     int64_t day_start);
    // How many full reads were made: a test's window onto the held state.
    uint64_t full_reads() const;

private:
    struct Held {
        bool loaded = false;
        int64_t day_start = 0;
        dorvikdb::Seq since;
        dorvikdb::Seq purge_seq;
        std::map<std::string, boost::json::value, std::less<>> tickets;
        std::map<std::string, boost::json::value, std::less<>> events;
    };
    // Held for copies in and out only: no database call happens under it.
    mutable std::mutex mutex_;
    Held held_;  // GUARDED_BY(mutex_)
    uint64_t full_reads_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace tezgaro::lan_kitchen
