// The terminal routes besides pairing: a satellite's check-in, and the list, revoke and registered-list
// routes of the primary's app.
#include "lan_terminals/tests/terminal_hub.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace tezgaro::lan_terminals;
using namespace tezgaro::lan_terminals::hub_testing;

constexpr std::string_view BAD_ID = R"({"error":"bad-request","reason":"Geçersiz terminal kimliği."})";

// Each test starts with two paired terminals on registered devices, one unread pairing notice for
// t1 and a saved file. Requests go through the hub's real routes, while the tests reach into the
// registry to arrange records and to check what a request left behind.
class TerminalRoutes : public ::testing::Test {
protected:
    void SetUp() override {
        hub.registry().set_registered({registered(DEVICE, TOKEN), registered("device-3", "token-3")});
        hub.registry().terminals()["t1"] = paired("key-1", NOW, std::string(DEVICE));
        hub.registry().terminals()["t3"] = paired("key-3", NOW, "device-3");
        hub.registry().newly_paired().push_back({"t1", "Kasa 2", NOW - 1'000});
        hub.registry().save();
        // Moves the clock on, so that a lastSeen refreshed by a request can be told from the NOW
        // the records start with.
        hub.now += 1'000;
    }
    // The default key is t1's own; cases about a wrong or empty key pass another.
    Served check_in(std::string body, std::string key = "key-1") {
        return hub.serve("POST", "/_tezgaro/terminals", std::move(body), {{"X-Pairing-Key", std::move(key)}});
    }

    TerminalHub hub;
};

// A malformed body, a truncated one and a version that is not a string all get the same bad-id
// reply as an oversized body. An unknown id still costs one save, whereas a known id with the
// wrong key costs none.
TEST_F(TerminalRoutes, ACheckInIsRefusedForABadIdAnUnknownTerminalOrAnotherKey) {
    const struct {
        std::string body;
        std::string key;
        uint16_t status;
        std::string_view reply;
        bool saves;
    } cases[] = {
        {R"({"terminalId":"t1","pad":")" + std::string(5'000, 'x') + "\"}", "key-1", 400, BAD_ID, false},
        {R"({"terminalId":"t1")", "key-1", 400, BAD_ID, false},
        {R"({"terminalId":"t1","appVersion":2})", "key-1", 400, BAD_ID, false},
        {R"({"terminalId":"t9"})", "key-1", 401,
         R"({"error":"unauthorized","reason":"Terminal eşleşmesi bulunamadı veya süresi doldu."})", true},
        {R"({"terminalId":"t1"})", "key-3", 401, R"({"error":"unauthorized","reason":"Geçersiz terminal anahtarı."})",
         false},
        {R"({"terminalId":"t1"})", "", 401, R"({"error":"unauthorized","reason":"Geçersiz terminal anahtarı."})",
         false},
    };
    for (const auto& c : cases) {
        // A save shows as one rename in the hub's file system. The count is read anew for each
        // case, so a case expects its own save only, whatever the earlier ones did.
        const int saves = hub.fs.renames;
        const Served served = check_in(c.body, c.key);
        EXPECT_EQ(served.status, c.status) << c.body.substr(0, 40);
        EXPECT_EQ(served.body, c.reply) << c.body.substr(0, 40);
        EXPECT_EQ(hub.fs.renames, saves + (c.saves ? 1 : 0)) << c.body.substr(0, 40);
    }
    // The clock stands past NOW, so a refused check-in that had touched the record would show
    // here.
    EXPECT_EQ(hub.registry().terminals().at("t1").lastSeen, NOW);
}

// A version counts only by what cleaning leaves of it: " 1.5 " becomes "1.5", but the second
// body's blanks and one non-ASCII letter leave nothing, and 1.4.0 stays.
TEST_F(TerminalRoutes, ACheckInKeepsTheAppVersionUnlessANewOneCleansToSomething) {
    const struct {
        std::string body;
        std::string_view version;
    } cases[] = {
        {R"({"terminalId":"t1"})", "1.4.0"},
        {R"({"terminalId":"t1","appVersion":"  \u00e7 "})", "1.4.0"},
        {R"({"terminalId":"t1","appVersion":" 1.5 "})", "1.5"},
    };
    for (const auto& c : cases) {
        // A new time for each case, since otherwise the lastSeen check would also pass on the
        // value of the case before.
        hub.now += 1'000;
        const Served served = check_in(c.body);
        EXPECT_EQ(served.status, 200);
        EXPECT_EQ(served.body, "{}");
        const TerminalRecord& record = hub.registry().terminals().at("t1");
        EXPECT_EQ(record.appVersion, c.version) << c.body;
        EXPECT_EQ(record.lastSeen, hub.now);
    }
}

TEST_F(TerminalRoutes, ACheckInOfAStaleTerminalFindsNoPairing) {
    // Both records were last seen at NOW, so each is one millisecond over the limit.
    hub.now = NOW + STALE_AFTER_MS + 1;
    // The id and key are right; the refusal comes from pruning before the lookup, which also takes
    // t3 along.
    EXPECT_EQ(check_in(R"({"terminalId":"t1"})").status, 401);
    EXPECT_TRUE(hub.registry().terminals().empty());
    EXPECT_EQ(hub.file().find("\"t1\""), std::string::npos) << "the prune was saved";
}

TEST_F(TerminalRoutes, EachNewlyPairedNoticeIsHandedOutOnce) {
    // Without these members the list must still name the terminal: the two optional ones come out
    // as null, and an empty name is replaced by the terminal id.
    hub.registry().terminals()["t1"].deviceId.reset();
    hub.registry().terminals()["t1"].appVersion.reset();
    hub.registry().terminals()["t1"].name.clear();
    const Served first = hub.serve("GET", "/_tezgaro/terminals");
    ASSERT_EQ(first.status, 200);
    // The whole text is compared, so the order of members and of terminals counts too. The notice
    // keeps the name it was queued with, although the record's own name is now empty.
    EXPECT_EQ(first.body,
              R"({"newlyPaired":[{"name":"Kasa 2","pairedAt":)" + std::to_string(NOW - 1'000) +
                  R"(,"terminalId":"t1"}],"terminals":[{"appVersion":null,"deviceId":null,"lastSeen":)" +
                  std::to_string(NOW) + R"(,"name":"t1","pairedAt":)" + std::to_string(NOW - 1'000) +
                  R"(,"terminalId":"t1"},{"appVersion":"1.4.0","deviceId":"device-3","lastSeen":)" +
                  std::to_string(NOW) + R"(,"name":"Kasa 2","pairedAt":)" + std::to_string(NOW - 1'000) +
                  R"(,"terminalId":"t3"}]})");
    // Reading the list empties the notices, so a second reader finds none.
    EXPECT_EQ(hub.serve("GET", "/_tezgaro/terminals").json().at("newlyPaired").as_array().size(), 0u);
}

TEST_F(TerminalRoutes, AListAfterAWeekAwayDropsTheTerminalAndSaves) {
    // At NOW + 1 this record's age is STALE_AFTER_MS + 1 and it goes, while t1, last seen at NOW,
    // is one millisecond old and stays.
    hub.registry().terminals()["t3"].lastSeen = NOW - STALE_AFTER_MS;
    const int saves = hub.fs.renames;
    hub.now = NOW + 1;
    // Held by value, so that the array outlives the response it is taken from.
    const auto terminals = hub.serve("GET", "/_tezgaro/terminals").json().at("terminals").as_array();
    // An assertion rather than an expectation, because the next line indexes the array.
    ASSERT_EQ(terminals.size(), 1u);
    EXPECT_EQ(terminals[0].at("terminalId"), "t1");
    EXPECT_EQ(hub.fs.renames, saves + 1);
}

TEST_F(TerminalRoutes, ARevokeSavesAndReportsWhetherARecordWent) {
    int saves = hub.fs.renames;
    // The reply lists the terminals that are left, without the deviceId and appVersion members
    // that the list route gives.
    const Served revoked = hub.serve("DELETE", "/_tezgaro/terminals/t1");
    EXPECT_EQ(revoked.body,
              R"({"ok":true,"removed":true,"terminals":[{"lastSeen":)" + std::to_string(NOW) +
                  R"(,"name":"Kasa 2","pairedAt":)" + std::to_string(NOW - 1'000) + R"(,"terminalId":"t3"}]})");
    // The notice for t1 goes with its record, so the app is not told of a pairing that no longer
    // exists.
    EXPECT_TRUE(hub.registry().newly_paired().empty());
    EXPECT_EQ(hub.fs.renames, ++saves);
    // Revoking an id that is already gone is no error: removed is false, and the file is saved all
    // the same.
    EXPECT_EQ(hub.serve("DELETE", "/_tezgaro/terminals/t1").json().at("removed"), false);
    EXPECT_EQ(hub.fs.renames, ++saves);

    // t3 is still in the registry here but is stale by one millisecond, so the request's own prune
    // takes it before the revoke looks for it.
    hub.now = NOW + STALE_AFTER_MS + 1;
    EXPECT_EQ(hub.serve("DELETE", "/_tezgaro/terminals/t3").json().at("removed"), false) << "pruned first";
    // An id of 129 characters is too long; the other two decode to "a/b" and "a b", so the check
    // must see the decoded id. The elements are all std::string because a braced list of mixed
    // types would not compile in a range-for.
    for (const std::string& target :
         {"/_tezgaro/terminals/" + std::string(129, 'a'), std::string("/_tezgaro/terminals/a%2Fb"),
          std::string("/_tezgaro/terminals/a%20b")}) {
        const Served served = hub.serve("DELETE", target);
        EXPECT_EQ(served.status, 400) << target;
        EXPECT_EQ(served.body, BAD_ID) << target;
    }
}

TEST_F(TerminalRoutes, ARegisteredListThatIsNotAnArrayOfSatellitesChangesNothing) {
    const uint64_t version = hub.registry().registered_version();
    // In turn: an object in place of the array, a row without its hash, a row that is an array, a
    // hash that is a number, and text that is not complete JSON.
    const std::string refused[] = {
        R"({"deviceId":"d","name":"n","tokenHash":"h"})",
        R"([{"deviceId":"d","name":"n"}])",
        R"([["d","n","h"]])",
        R"([{"deviceId":"d","name":"n","tokenHash":1}])",
        "[",
    };
    for (const std::string& body : refused) {
        const Served served = hub.serve("PUT", "/_tezgaro/registered-satellites", body);
        EXPECT_EQ(served.status, 400) << body;
        EXPECT_EQ(served.body, R"({"error":"bad-request"})") << body;
    }
    EXPECT_EQ(hub.registry().registered_version(), version);
    // An accepted list without their devices would have dropped both terminals, so their presence
    // shows that nothing was applied.
    EXPECT_EQ(hub.registry().terminals().size(), 2u);
}

// Three rows are sent and counted, but two are kept: the unknown member `extra` is tolerated,
// while the upper-case digest costs device-3 its row and thereby t3 its pairing.
TEST_F(TerminalRoutes, ARegisteredListCountsWhatItReceivedAndKeepsTheWellFormed) {
    const std::string upper = common::sha256_hex("token-4");
    std::string shouting;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char c : upper) shouting += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string body = R"([{"deviceId":")" + std::string(DEVICE) + R"(","name":"a","tokenHash":")" +
        common::sha256_hex(TOKEN) + R"(","extra":1},{"deviceId":"device-5","name":"b","tokenHash":")" +
        common::sha256_hex("token-5") + R"("},{"deviceId":"device-3","name":"c","tokenHash":")" + shouting + "\"}]";
    const Served served = hub.serve("PUT", "/_tezgaro/registered-satellites", body);
    EXPECT_EQ(served.body, R"({"count":3,"ok":true})");
    EXPECT_EQ(hub.registry().registered()->size(), 2u);
    EXPECT_EQ(hub.registry().terminals().count("t3"), 0u) << "its device is no longer registered";

    // An empty array is a valid list, not a bad request: it unregisters every device, so t1 goes
    // as well.
    EXPECT_EQ(hub.serve("PUT", "/_tezgaro/registered-satellites", "[]").body, R"({"count":0,"ok":true})");
    EXPECT_TRUE(hub.registry().terminals().empty());
    EXPECT_EQ(hub.file().find("key-1"), std::string::npos);
}

}  // namespace
