// The cloud link's pure rules and the configuration check of the handle.
#include "primary_workers/cloud/control.hpp"
#include "primary_workers/cloud/policy_private.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tezgaro::primary_workers::cloud {
namespace {

// The surrounding blanks go first, then all up to the last slash, so " /a/b/device-not-main  "
// gives "device-not-main". A text with no slash is its own code. When nothing follows the last
// slash the whole text is kept, as "/a/" shows, while a blank or absent type becomes "unknown", so
// the result is never empty.
TEST(CloudPolicy, TheProblemCodeIsTheLastSegmentOfTheType) {
    const struct {
        std::optional<std::string> type;
        std::string code;
    } cases[] = {
        {" /a/b/device-not-main  ", "device-not-main"},
        {"https://platform.example/problems/app-version-unsupported", "app-version-unsupported"},
        {"maintenance", "maintenance"},
        {"/a/", "/a/"},
        {"   ", "unknown"},
        {"", "unknown"},
        {std::nullopt, "unknown"},
    };
    for (const auto& c : cases) EXPECT_EQ(problem_code(c.type), c.code) << c.type.value_or("<none>");
}

TEST(CloudPolicy, TheSyncTargetJoinsTheAddressAndTheEncodedDatabaseName) {
    // Trailing slashes are dropped before the single joining one. The name is encoded byte by
    // byte: the blank becomes %20, the slash %2F so that it cannot open a new path segment, and
    // the two UTF-8 bytes of ö become %C3%B6.
    EXPECT_EQ(sync_target_url("https://cloud.example/db///", "site 1/ö").value(),
              "https://cloud.example/db/site%201%2F%C3%B6");
    // Letters, digits and the marks - . _ ~ pass through unencoded.
    EXPECT_EQ(sync_target_url("https://cloud.example", "a-b.c_d~E9").value(), "https://cloud.example/a-b.c_d~E9");
    const struct {
        std::string url, db;
        std::string text;
    } refused[] = {
        {"https://cloud.example", "  ", "CouchDB veritabanı adı boş olamaz."},
        {"http://127.0.0.1:5984", "db", "Uzak senkron adresi https olmalı."},  // plain http even to loopback
        {"https://user@cloud.example", "db", "Uzak senkron adresi kimlik bilgisi taşıyamaz."},
        {"https://", "db", "Uzak senkron adresi geçersiz."},
        {"ftp://cloud.example", "db", "Uzak senkron adresi http(s) olmalı."},
    };
    // The error text is compared in full, so a change of wording in the rules breaks these rows.
    for (const auto& c : refused) {
        auto url = sync_target_url(c.url, c.db);
        ASSERT_FALSE(url.has_value()) << c.url;
        EXPECT_EQ(url.error().text(), c.text) << c.url;
    }
}

// The delay is the expiry minus now minus 120'000 ms, held between 30'000 and 780'000. Ten minutes
// ahead gives 600'000 - 120'000 = 480'000; one minute ahead would give -60'000 and is raised to
// 30'000; an hour ahead gives 3'480'000 and is cut to 780'000. An expiry that cannot be read takes
// the upper bound.
TEST(CloudPolicy, TheRenewalComesTwoMinutesBeforeTheExpiryWithinItsBounds) {
    const int64_t now = 1'700'000'000'000;  // 2023-11-14T22:13:20.000Z
    const struct {
        std::string expires_at;
        int64_t delay;
    } cases[] = {
        {"2023-11-14T22:23:20.000Z", 480'000},       // 10 minutes ahead
        {"2023-11-14T22:15:50Z", 30'000},            // 2.5 minutes ahead
        {"2023-11-14T22:14:20.000Z", 30'000},        // 1 minute ahead
        {"2023-11-14T23:13:20.000Z", 780'000},       // an hour ahead
        {"2023-11-14T22:23:20.0009Z", 480'000},      // sub-millisecond digits dropped
        {"2023-11-14T23:23:20.000+01:00", 480'000},  // an offset
        {"morgen", 780'000},
        {"", 780'000},
    };
    for (const auto& c : cases) EXPECT_EQ(token_refresh_delay_ms(c.expires_at, now), c.delay) << c.expires_at;
}

// The address is checked first, then the token, then the location: the ftp row has all three wrong
// and reports the address, and the row with a blank token and an empty location reports the token.
TEST(CloudConfigure, RefusalsComeInOrderAndLeaveThePublishedValue) {
    auto [control, handle] = make_cloud_control({});
    const auto config = [](std::string url, std::string token, std::string location) {
        return CloudControlConfig{
            .baseUrl = std::move(url), .deviceToken = std::move(token), .locationId = std::move(location)};
    };
    // Plain http is accepted here for a loopback address, unlike in sync_target_url.
    ASSERT_TRUE(handle->configure(config("http://127.0.0.1:8080/api", " d ", "L")).has_value());
    // Taking the change marks the first value as seen; without it has_changed() below would still
    // be true from this publish and prove nothing about the refusals.
    ASSERT_TRUE(control.config.try_take_change());
    EXPECT_EQ(control.config.borrow()->deviceToken, " d ") << "published as given, not trimmed";

    const struct {
        CloudControlConfig config;
        std::string text;
    } refused[] = {
        {config("http://platform.example", "d", "L"), "Uzak senkron adresi https olmalı."},
        {config("https://user@platform.example", "d", "L"), "Uzak senkron adresi kimlik bilgisi taşıyamaz."},
        {config("https://platform.example", " \t ", ""), "Cihaz belirteci boş olamaz."},
        {config("https://platform.example", "d", "  "), "Şube kimliği boş olamaz."},
        {config("ftp://platform.example", "", ""), "Uzak senkron adresi http(s) olmalı."},
    };
    for (const auto& c : refused) {
        auto done = handle->configure(c.config);
        ASSERT_FALSE(done.has_value()) << c.text;
        EXPECT_EQ(done.error().text(), c.text);
    }
    EXPECT_FALSE(control.config.has_changed()) << "a refusal published nothing";
    EXPECT_EQ(control.config.borrow()->baseUrl, "http://127.0.0.1:8080/api");

    // Publishing none counts as a change too, which is how the worker learns that it must stop the
    // link.
    ASSERT_TRUE(handle->configure(std::nullopt).has_value()) << "none is never checked";
    EXPECT_TRUE(control.config.try_take_change());
    EXPECT_FALSE(control.config.borrow().has_value());
}

TEST(CloudControlState, TheListenerHearsChangesAndEveryDetail) {
    std::vector<std::string> heard;
    auto listener = std::make_shared<CloudStateListener>([&](CloudState state, const std::optional<std::string>& d) {
        heard.push_back(std::string(cloud_state_name(state)) + (d ? " " + *d : ""));
    });
    auto clock = common::async::Clock::manual();
    auto [control, handle] = make_cloud_control({.listener = listener, .clocks = {.clock = clock}});
    // The control starts out idle, so this call changes nothing and is not heard.
    control.set_state(CloudState::idle);
    control.set_state(CloudState::offline);
    // A repeated state without a detail is silent; the next call repeats the state with a detail
    // and is heard.
    control.set_state(CloudState::offline);
    control.set_state(CloudState::offline, "device-token-invalid");
    EXPECT_EQ(heard, (std::vector<std::string>{"offline", "offline device-token-invalid"}));
    EXPECT_EQ(handle->state(), CloudState::offline);

    // The manual clock stands still, so the deadlines can be compared exactly. Without a valid
    // token only the sync deadline is set.
    auto [sync, heartbeat] = control.after_heartbeat();
    EXPECT_EQ(sync, clock.now() + std::chrono::seconds(60)) << "no token: offline";
    EXPECT_FALSE(heartbeat.has_value());
    control.token_valid_until = clock.now() + std::chrono::milliseconds(1);
    std::tie(sync, heartbeat) = control.after_heartbeat();
    EXPECT_EQ(heartbeat, clock.now() + std::chrono::seconds(60)) << "a millisecond before the end: active";
    EXPECT_EQ(heard.back(), "active");
}

}  // namespace
}  // namespace tezgaro::primary_workers::cloud
