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
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

inline constexpr std::string_view KITCHEN_TICKET_PREFIX = "kitchen-ticket:";
inline constexpr std::string_view KITCHEN_EVENT_PREFIX = "kitchen-event:";

// Documents by id. Each is shared, never changed, between the held state and the boards that read it, so a poll
// copies no document.
using HeldDocs = std::map<std::string, std::shared_ptr<const boost::json::value>, std::less<>>;

// A display's status report as the board counts it: one of `kitchen_events` with a text ticket id and status,
// made at `at` (its `occurredAt`, RFC 3339 text). A report without them never counts, so none is held. Its texts
// share one string: a day holds thousands of reports.
class StatusReport {
public:
    StatusReport(std::string_view ticket_id, std::string_view status, std::string_view occurred_at, int64_t at);
    std::string_view ticket_id() const { return std::string_view(texts_).substr(0, ticket_id_size_); }
    std::string_view status() const { return std::string_view(texts_).substr(ticket_id_size_, status_size_); }
    std::string_view occurred_at() const {
        return std::string_view(texts_).substr(static_cast<size_t>(ticket_id_size_) + status_size_);
    }
    int64_t at() const { return at_; }

private:
    std::string texts_;
    uint32_t ticket_id_size_;
    uint32_t status_size_;
    int64_t at_;
};

using HeldReports = std::map<std::string, StatusReport, std::less<>>;  // by the report's id

struct RecentKitchenDocs {
    HeldDocs tickets;  // whole documents
    HeldReports events;
};

class HeldKitchenDocs {
public:
    // The tickets placed and the reports made at or after `day_start`, as the store holds them now. A purge, or
    // a store whose sequence went back, reads all again; a failed read keeps what was held.
    boost::asio::awaitable<std::expected<std::shared_ptr<const RecentKitchenDocs>, dorvikdb::DbError>> read(
        const dorvikdb::Database& database, int64_t day_start);
    // How many full reads were made: a test's window onto the held state.
    uint64_t full_reads() const;

private:
    struct Held {
        bool loaded = false;
        int64_t day_start = 0;
        dorvikdb::Seq since;
        dorvikdb::Seq purge_seq;
        std::shared_ptr<const RecentKitchenDocs> docs;
    };
    // Held for copies in and out only: no database call happens under it.
    mutable std::mutex mutex_;
    Held held_;  // GUARDED_BY(mutex_)
    uint64_t full_reads_ = 0;  // GUARDED_BY(mutex_)
};

}  // namespace tezgaro::lan_kitchen
