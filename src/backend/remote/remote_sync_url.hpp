// The one check of every address the hub sends documents or telemetry to: https anywhere, plain http only
// towards this machine (unless the caller allows it), and never credentials inside the address.
#pragma once

#include "backend/remote/remote_sync_error.hpp"

#include <boost/url/url_view.hpp>

#include <expected>
#include <string_view>

namespace tezgaro::backend {

// Where an address may use plain http.
enum class PlainHttp { loopback_only, anywhere };

// The parsed address (a view of `url`), or the first refusal: unparsable (an http(s) address without a host
// included), neither http nor https, http towards another host (unless `plain_http` allows it anywhere), a user
// name or password.
std::expected<boost::urls::url_view, RemoteSyncError> check_remote_sync_url(std::string_view url, PlainHttp plain_http);

}  // namespace tezgaro::backend
