// The one address check of the hub's outgoing replication and relay.
#include "backend/remote/remote_sync_url.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

namespace backend = tezgaro::backend;
using tezgaro::backend::check_remote_sync_url;
using Kind = tezgaro::backend::RemoteSyncError::Kind;

// Several addresses would fail more than one check, so the table also pins the order of the
// checks.
TEST(RemoteSyncUrl, RefusalsComeInTheirOrderAndAnHttpsAddressNeedsAHost) {
    struct Case {
        std::string url;
        std::optional<Kind> refusal;  // none: accepted
    };
    const std::vector<Case> cases = {
        {"https://cloud.example/db", std::nullopt},
        {"http://localhost:5984/db", std::nullopt},
        {"http://LOCALHOST/db", std::nullopt},
        {"http://127.0.0.2/db", std::nullopt},
        {"http://[::1]:5984/db", std::nullopt},
        {"no scheme", Kind::UrlUnparsable},
        {"https://", Kind::UrlUnparsable},
        {"https:foo", Kind::UrlUnparsable},
        {"https:///db", Kind::UrlUnparsable},
        {"http://", Kind::UrlUnparsable},
        {"ftp://127.0.0.1/db", Kind::SchemeNotHttp},
        {"http://192.168.1.5/db", Kind::HttpsRequired},
        {"https://u@cloud.example/db", Kind::CredentialsInUrl},
        {"https://:p@cloud.example/db", Kind::CredentialsInUrl},
    };
    for (const auto& c : cases) {
        const auto checked = check_remote_sync_url(c.url, backend::PlainHttp::loopback_only);
        if (!c.refusal) {
            ASSERT_TRUE(checked.has_value()) << c.url << ": " << checked.error().text();
            // The result views `c.url` without copying it, and the case outlives the check.
            EXPECT_EQ(checked->buffer(), c.url) << "the address is passed on unchanged";
        } else {
            ASSERT_FALSE(checked.has_value()) << c.url;
            EXPECT_EQ(checked.error().kind, *c.refusal) << c.url << ": " << checked.error().text();
        }
    }
    // The table refuses this same address under `loopback_only`, so only the policy makes the
    // difference.
    EXPECT_TRUE(check_remote_sync_url("http://192.168.1.5/db", backend::PlainHttp::anywhere).has_value())
        << "plain http allowed anywhere";
    // `anywhere` lifts the loopback rule alone; an address without a host is still refused.
    EXPECT_EQ(check_remote_sync_url("http://", backend::PlainHttp::anywhere).error().kind, Kind::UrlUnparsable);
}

}  // namespace
