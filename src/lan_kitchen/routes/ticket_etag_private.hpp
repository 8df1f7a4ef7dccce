// What the ticket feed and the status endpoint share with the rest of the kitchen routes: the weak tag of a
// ticket board, and reading a text member of a JSON object.
#pragma once

#include <boost/json/object.hpp>

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace tezgaro::lan_kitchen {

// W/"<update sequence>-<12 hex of the filter's digest>-<now / 15 s>": it changes with the database, with the
// printer filter, and at least every 15 seconds. The filter's names are joined in ascending order by U+001F;
// no filter digests the empty text.
std::string kitchen_tickets_etag(std::string_view update_seq, const std::optional<std::set<std::string>>& printers,
                                 int64_t now);

// The member's text when it is a JSON string.
std::optional<std::string> json_str_member(const boost::json::object& object, std::string_view name);

}  // namespace tezgaro::lan_kitchen
