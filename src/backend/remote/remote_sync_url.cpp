#include "backend/remote/remote_sync_url.hpp"

#include "common/text.hpp"

#include <boost/url/parse.hpp>

namespace tezgaro::backend {

namespace {

using Kind = RemoteSyncError::Kind;

std::unexpected<RemoteSyncError> refuse(Kind kind) { return std::unexpected(RemoteSyncError{kind, {}}); }

bool is_loopback_host(const boost::urls::url_view& url) {
    switch (url.host_type()) {
        case boost::urls::host_type::ipv4:
            return url.host_ipv4_address().to_bytes()[0] == 127;
        case boost::urls::host_type::ipv6:
            return url.host_ipv6_address().is_loopback();
        case boost::urls::host_type::name:
            // The encoded form: a percent-encoded name is no plain "localhost".
            return common::equal_ignoring_ascii_case(url.encoded_host(), "localhost");
        default:
            return false;
    }
}

}  // namespace

std::expected<boost::urls::url_view, RemoteSyncError> check_remote_sync_url(std::string_view text,
                                                                            PlainHttp plain_http) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return refuse(Kind::UrlUnparsable);
    const boost::urls::url_view url = *parsed;
    const auto scheme = url.scheme_id();
    if (scheme != boost::urls::scheme::https && scheme != boost::urls::scheme::http) return refuse(Kind::SchemeNotHttp);
    // An http(s) address names a host: "https://" and "https:foo" are no address at all.
    if (!url.has_authority() || url.encoded_host().empty()) return refuse(Kind::UrlUnparsable);
    if (scheme == boost::urls::scheme::http && plain_http == PlainHttp::loopback_only && !is_loopback_host(url)) {
        return refuse(Kind::HttpsRequired);
    }
    if (!url.encoded_user().empty() || url.has_password()) return refuse(Kind::CredentialsInUrl);
    return url;
}

}  // namespace tezgaro::backend
