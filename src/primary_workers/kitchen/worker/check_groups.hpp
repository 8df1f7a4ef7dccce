// The check events of the shared snapshot grouped by check, kept from cycle to cycle: each event is decoded once
// into the few members the cycle reads, and a snapshot that only adds events regroups only the checks they
// belong to. Anything else (an event changed in place or gone, another open day) regroups the whole snapshot.
#pragma once

#include "primary_workers/store/check_event_cache.hpp"

#include <boost/json/value.hpp>

#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <map>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

// What the cycle reads of one check event; the texts borrow the cached document.
struct CheckEvent {
    std::string_view id;  // "" when not text
    std::optional<std::string_view> business_day;
    std::optional<std::string_view> type;
    std::optional<std::string_view> table;              // ticket_opened: payload.tableId
    std::optional<std::string_view> customer;           // ticket_opened: a non-empty payload.customerName
    std::optional<std::string_view> marketplace_order;  // ticket_opened: a non-empty payload.marketplaceOrderId
    std::optional<std::string_view> to_table;           // a transfer's payload.toTableId
    std::string_view occurred_at;                       // "" when not text
    std::optional<std::string> line_order;              // ticket_line_added: the order key of payload.lineId
};

// One check's events in snapshot order and what they say about it.
struct CheckGroup {
    std::vector<const boost::json::value*> docs;
    std::vector<CheckEvent> events;  // beside docs
    bool in_open_day = false;
    std::optional<std::string> table;  // the latest transfer's table, else the last opening's
    std::optional<std::string> customer;
    std::optional<std::string> marketplace_order;
    std::vector<std::string> line_orders;  // the order keys of its lines, each once, in snapshot order
    std::vector<size_t> line_counts;       // beside line_orders: how many line events each has
};

using CheckIds = std::set<std::string, std::less<>>;
using CheckGroupMap = std::map<std::string, CheckGroup, std::less<>>;  // by check id, in byte order

class CheckEventGroups {
public:
    // Brings the groups up to `snapshot` for the open day `open_day`; the groups borrow the snapshot's
    // documents and hold it until the next call.
    void refresh(CheckEventsSnapshot snapshot, std::string_view open_day);

    const CheckIds& open_day_checks() const { return open_day_checks_; }  // in byte order
    const CheckGroup* group(std::string_view check_id) const;
    const CheckGroupMap& groups() const { return groups_; }  // of every check, the open day's among them
    std::span<const boost::json::value* const> events(std::string_view check_id) const;
    // How many times the whole snapshot was grouped.
    size_t full_regroups() const { return full_regroups_; }

private:
    void regroup_all();
    void settle(const std::string& check_id, CheckGroup& group);

    CheckEventsSnapshot held_;
    std::string open_day_;
    CheckGroupMap groups_;
    CheckIds open_day_checks_;
    size_t full_regroups_ = 0;
};

}  // namespace tezgaro::primary_workers::kitchen
