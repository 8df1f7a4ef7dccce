// The bodies a LAN satellite may not write even where its path is open: deletions outside replication,
// design and `_local` documents through `_bulk_docs`, and anything that is not a JSON object.
#pragma once

#include "lan_hub/hub_error.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tezgaro::backend::security {

// The most of an inspected write's body that is read (a body of exactly this size still is).
inline constexpr std::size_t INSPECTED_BODY_LIMIT = 52'428'800;

// For a request known to be an inspected write (is_inspected_write), on its body already read (none: it is not
// JSON): none when the body may go on, else the refusal whose reason says why.
std::optional<lan_hub::HubError> check_lan_write_value(std::string_view method, std::string_view decoded,
                                                       const boost::json::value* body);

}  // namespace tezgaro::backend::security
