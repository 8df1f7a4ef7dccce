// What the hub's kitchen-display endpoints list, drop and cache: recent tickets, closed table checks, the
// `_all_docs` rows turned into documents, and the paired displays as they are answered.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "lan_kitchen/check_state.hpp"
#include "lan_kitchen/list_order.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

using TicketRow = std::pair<std::string, boost::json::value>;  // (placedAt, ticket)
using CheckIds = std::set<std::string, std::less<>>;

// The `kitchen_tickets` documents placed at or after `since_ms`, in input order. A `placedAt` that is not
// RFC 3339 text drops the document.
std::vector<TicketRow> filter_recent_kitchen_tickets(std::vector<boost::json::value> docs, int64_t since_ms);

// Drops the documents whose text `checkId` is in the set; documents without one stay.
void retain_docs_with_check_ids(std::vector<boost::json::value>& docs, const CheckIds& check_ids);

// The object documents of the rows that name an id, with `_id` set from the row. Deleted documents are kept:
// the displays must see a ticket go.
std::vector<boost::json::value> collect_row_docs(std::vector<dorvikdb::AllDocsRow> rows);

// Drops every cached reply stored under the key.
void remove_cache_entries_by_key(std::vector<std::pair<std::string, boost::json::value>>& cache, std::string_view key);

// The paired displays in listing order, without their token hashes.
boost::json::array kitchen_device_json(std::span<const lan_kitchen::DeviceRef> devices);

// (check id, table id) of the table checks with a close that no later event took back, in check-id order.
std::vector<std::pair<std::string, std::optional<std::string>>> closed_table_checks(lan_kitchen::KitchenChecks checks);

}  // namespace tezgaro::primary_workers::kitchen
