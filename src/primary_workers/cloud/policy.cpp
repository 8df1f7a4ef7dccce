/*
 * Turns what the platform and the settings supply into forms the cloud link can act on: error
 * texts, short problem codes, a database address and a renewal delay. Nothing here keeps state
 * between calls. A grant's address goes through check_grant_url and trim_trailing_slashes on its
 * way through sync_target_url, which hands back either a checked address or the refusal wrapped in
 * a CloudConfigError.
 */
#include "primary_workers/cloud/policy_private.hpp"

#include "backend/remote/remote_sync_url.hpp"

#include <common/percent.hpp>
#include <common/text.hpp>
#include <pos_guard/rules.hpp>

#include <algorithm>

namespace tezgaro::primary_workers::cloud {

std::string CloudConfigError::text() const {
    switch (kind) {
        case Kind::RemoteSync:
            return remote.text();
        case Kind::EmptyDeviceToken:
            return "Cihaz belirteci boş olamaz.";
        case Kind::EmptyLocationId:
            return "Şube kimliği boş olamaz.";
        case Kind::EmptyDatabaseName:
            return "CouchDB veritabanı adı boş olamaz.";
    }
    return {};
}

std::string problem_code(const std::optional<std::string>& type) {
    if (!type) return "unknown";
    const std::string_view trimmed = common::trim(*type);
    if (trimmed.empty()) return "unknown";
    const auto slash = trimmed.rfind('/');
    // "/problems/app-version-unsupported" gives "app-version-unsupported". A text that ends in "/"
    // has no last segment to take and is returned whole.
    if (slash != std::string_view::npos && slash + 1 < trimmed.size()) return std::string(trimmed.substr(slash + 1));
    return std::string(trimmed);
}

std::string_view trim_trailing_slashes(std::string_view url) {
    while (url.ends_with('/')) url.remove_suffix(1);
    return url;
}

namespace {

// A grant's address carries the cloud token: https only, this machine included.
std::expected<void, backend::RemoteSyncError> check_grant_url(std::string_view url) {
    auto checked = backend::check_remote_sync_url(url, backend::PlainHttp::loopback_only);
    if (!checked) return std::unexpected(checked.error());
    if (checked->scheme_id() != boost::urls::scheme::https) {
        return std::unexpected(backend::RemoteSyncError{backend::RemoteSyncError::Kind::HttpsRequired, {}});
    }
    return {};
}

}  // namespace

std::expected<std::string, CloudConfigError> sync_target_url(std::string_view url, std::string_view db_name) {
    const auto refused = [](const backend::RemoteSyncError& e) {
        return std::unexpected(CloudConfigError{CloudConfigError::Kind::RemoteSync, e});
    };
    if (auto checked = check_grant_url(url); !checked) return refused(checked.error());
    if (common::trim(db_name).empty())
        return std::unexpected(CloudConfigError{CloudConfigError::Kind::EmptyDatabaseName});
    std::string joined(trim_trailing_slashes(common::trim(url)));
    joined += '/';
    joined += common::percent_encode(db_name, "-._~");
    // Checked a second time because the joined text, not the grant's own url, is what the caller
    // receives.
    if (auto checked = check_grant_url(joined); !checked) return refused(checked.error());
    return joined;
}

int64_t token_refresh_delay_ms(std::string_view expires_at, int64_t now_ms) {
    const auto expiry = pos_guard::parse_rfc3339_ms(expires_at);
    if (!expiry) return TOKEN_REFRESH_MAX_MS;
    const int64_t delay = *expiry - now_ms - TOKEN_EXPIRY_MARGIN_MS;
    // A token with 607 s left is renewed after 487 s. One with an hour left would give 3480 s and
    // is cut to 780 s, and one already expired waits 30 s, so a bad expiry cannot cause a tight
    // loop of requests.
    return std::clamp(delay, TOKEN_REFRESH_MIN_MS, TOKEN_REFRESH_MAX_MS);
}

}  // namespace tezgaro::primary_workers::cloud
