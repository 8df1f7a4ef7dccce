// Which calls are forwarded, which table they name, where the gateway is, and the bytes of the request.
#include "primary_workers/band_bridge/gateway.hpp"
#include "primary_workers/band_bridge/selection_private.hpp"

#include "commands/states.hpp"

#include <common/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tezgaro::primary_workers::band_bridge {
namespace {

using boost::json::value;

// 2024-05-01T08:00:00.000Z
constexpr int64_t NOW = 1714550400000;

// A text that does not parse fails at value(), so a broken fixture cannot pass for a call that was
// rightly held back.
value doc(std::string_view json) { return common::json::parse(json).value(); }

std::vector<value> docs(std::initializer_list<std::string_view> texts) {
    std::vector<value> out;
    for (auto t : texts) out.push_back(doc(t));
    return out;
}

std::vector<std::string> ids(const std::vector<PendingCall>& calls) {
    std::vector<std::string> out;
    for (const auto& c : calls) out.push_back(c.id);
    return out;
}

TEST(BandBridge, OnlyOpenUnansweredFreshCallsAreForwarded) {
    struct Case {
        const char* why;
        std::string json;
        bool forwarded;
    };
    // `extra` lands right after the status member, so it has to bring its own leading comma; an
    // empty one leaves the plain call.
    const auto call = [](std::string extra) {
        return R"({"_id":"w","kind":"WAITER_CALL","status":"OPEN")" + extra + "}";
    };
    // Ages are counted against NOW, 08:00:00.000Z. 07:58:30.000Z is exactly 90,000 ms back and
    // still goes out; one millisecond older does not. 09:58:29.999+02:00 is 07:58:29.999Z, so a
    // reader that dropped the offset would take it for a future time and forward it. The epoch
    // case keeps a parsed time of 0 apart from a missing one: the first is very old, the second
    // has no age to judge.
    const std::vector<Case> cases = {
        {"a plain call", call(""), true},
        {"status in lower case", R"({"_id":"w","kind":"WAITER_CALL","status":"open"})", false},
        {"another kind", R"({"_id":"w","kind":"BILL_REQUEST","status":"OPEN"})", false},
        {"an id that is not a text", R"({"_id":7,"kind":"WAITER_CALL","status":"OPEN"})", false},
        {"acknowledged", call(R"(,"acknowledgedAt":"2024-05-01T07:59:00.000Z")"), false},
        {"acknowledgedAt of blanks", call(R"(,"acknowledgedAt":"  \t")"), true},
        {"acknowledgedAt null", call(R"(,"acknowledgedAt":null)"), true},
        {"acknowledgedAt a number", call(R"(,"acknowledgedAt":1)"), true},
        {"created 90,000 ms ago", call(R"(,"createdAt":"2024-05-01T07:58:30.000Z")"), true},
        {"created 90,001 ms ago", call(R"(,"createdAt":"2024-05-01T07:58:29.999Z")"), false},
        {"the offset applied", call(R"(,"createdAt":"2024-05-01T09:58:29.999+02:00")"), false},
        {"no createdAt", call(""), true},
        {"unreadable createdAt", call(R"(,"createdAt":"dün")"), true},
        {"createdAt in the future", call(R"(,"createdAt":"2030-01-01T00:00:00Z")"), true},
        {"created at the epoch", call(R"(,"createdAt":"1970-01-01T00:00:00Z")"), false},
    };
    for (const auto& c : cases) {
        // Every case uses the id "w", and pending_calls adds the id of an expired call to the set.
        // One set shared by the cases would let the first expired call hide the later ones.
        std::set<std::string> handled;
        const auto docs_of = docs({c.json});
        const auto got = pending_calls(docs_of, handled, NOW);
        EXPECT_EQ(got.size(), c.forwarded ? 1u : 0u) << c.why;
    }
    std::set<std::string> handled;
    const auto saturating = docs({call(R"(,"createdAt":"2024-05-01T07:58:29.999Z")")});
    // With the clock at the int64 minimum, now minus 1714550309999 lies below the type's range. A
    // wrapped difference would come out near the int64 maximum, far above 90,000, and the call
    // would count as expired; it has to stay a call from the future.
    EXPECT_TRUE(pending_calls(saturating, handled, std::numeric_limits<int64_t>::min()).size() == 1)
        << "a past far beyond the clock's range is not an overflow into old age";
}

TEST(BandBridge, AnOldCallStaysHandledAfterItsTimeIsCorrected) {
    std::set<std::string> handled;
    // At NOW, w1 is an hour old and the other two carry no createdAt, so w1 alone expires.
    auto old = docs({R"({"_id":"w1","kind":"WAITER_CALL","status":"OPEN","createdAt":"2024-05-01T07:00:00.000Z"})",
                     R"({"_id":"w2","kind":"WAITER_CALL","status":"OPEN","checkId":"c-2"})",
                     R"({"_id":"w3","kind":"WAITER_CALL","status":"OPEN","checkId":5})"});
    const auto first = pending_calls(old, handled, NOW);
    // A checkId that is not a text becomes an empty one: w3 is still forwarded, just without a
    // check to find a table by.
    EXPECT_EQ(first, (std::vector<PendingCall>{{"w2", "c-2"}, {"w3", ""}}));
    // Calls that are returned are not recorded here; the set has taken in the expired id alone.
    EXPECT_EQ(handled, (std::set<std::string>{"w1"}));
    // The same id now has an age of 0 ms and would pass the age test, so the handled set is what
    // holds it back.
    auto corrected =
        docs({R"({"_id":"w1","kind":"WAITER_CALL","status":"OPEN","createdAt":"2024-05-01T08:00:00.000Z"})"});
    EXPECT_TRUE(pending_calls(corrected, handled, NOW).empty());

    auto calls = first;
    // Removal is by call id and in place, which is why it works on a copy of the const `first`.
    drop_in_flight_calls(calls, {"w2"});
    EXPECT_EQ(ids(calls), (std::vector<std::string>{"w3"}));
}

// Owns the documents that check_table_label reads: the events go in as pointers, built anew on
// each call, so events may be added between calls without leaving a pointer stale.
struct Label {
    std::vector<value> events;
    std::vector<value> tables;
    std::string of(std::string_view check) const {
        std::vector<const value*> views;
        for (const auto& e : events) views.push_back(&e);
        return check_table_label(check, views, tables);
    }
};

std::string event(std::string_view id, std::string_view check, std::string_view type, std::string_view at,
                  std::string_view payload) {
    // Doubled braces are fmt's escape for literal ones. The payload goes in unquoted because it is
    // already JSON; the other arguments are quoted but not escaped, so they must hold no quote or
    // backslash.
    return fmt::format(R"({{"_id":"{}","aggregateId":"{}","eventType":"{}","occurredAt":"{}","payload":{}}})", id,
                       check, type, at, payload);
}

TEST(BandBridge, TheLabelIsTheTableTheCheckLastMovedTo) {
    const auto opened = event("e1", "c1", "ticket_opened", "2024-05-01T07:00:00Z", R"({"tableId":"t1"})");
    const auto moved = event("e2", "c1", "ticket_transferred", "2024-05-01T07:10:00Z", R"({"toTableId":"t2"})");
    const auto early_move = event("e2", "c1", "ticket_transferred", "2024-05-01T06:10:00Z", R"({"toTableId":"t2"})");
    // Later than the move to t2 but naming no table, so it must not displace t2.
    const auto empty_move = event("e3", "c1", "ticket_transferred", "2024-05-01T07:20:00Z", R"({"toTableId":""})");
    const auto other = event("e4", "c9", "ticket_opened", "2024-05-01T07:30:00Z", R"({"tableId":"t3"})");
    // The latest event of c1, and it carries a tableId, yet its type is not one that places a
    // check at a table.
    const auto line = event("e5", "c1", "ticket_line_added", "2024-05-01T07:40:00Z", R"({"tableId":"t3"})");
    const auto tables = docs(
        {R"({"_id":"t1","name":"Salon 1"})", R"({"_id":"t2","name":" Bahçe 5 "})", R"({"_id":"t3","name":"   "})"});
    struct Case {
        const char* why;
        std::vector<std::string> events;
        std::string check;
        std::string label;
    };
    // In the first case the move is listed before the opening, and the label is still t2's:
    // occurredAt decides, not list position. In the second the move is dated 06:10, before the
    // 07:00 opening, so t1 stands. A name is given back with its outer blanks, but one made of
    // blanks gives way to the table id, as does a missing table document; "?" is left for a check
    // with no table event or no id.
    const std::vector<Case> cases = {
        {"opened, then moved", {moved, opened, empty_move, other, line}, "c1", " Bahçe 5 "},
        {"the move sorts before the opening", {opened, early_move}, "c1", "Salon 1"},
        {"a name of blanks", {other}, "c9", "t3"},
        {"no table document", {event("e6", "c7", "ticket_opened", "x", R"({"tableId":"t-yok"})")}, "c7", "t-yok"},
        {"no table event", {line}, "c1", "?"},
        {"no check id", {opened}, "", "?"},
    };
    for (const auto& c : cases) {
        Label l{{}, tables};
        for (const auto& e : c.events) l.events.push_back(doc(e));
        EXPECT_EQ(l.of(c.check), c.label) << c.why;
    }

    Label l{docs({opened, moved}), tables};
    // These point into l.events, which must not grow or go away while they are in use.
    std::vector<const value*> views{&l.events[0], &l.events[1]};
    const auto labelled = label_calls({{"w1", "c1"}, {"w2", "c1"}, {"w3", ""}}, views, tables);
    ASSERT_EQ(labelled.size(), 3u);
    EXPECT_EQ(labelled[0].table_label, " Bahçe 5 ");
    EXPECT_EQ(labelled[1].table_label, " Bahçe 5 ") << "two calls of one check name the same table";
    EXPECT_EQ(labelled[2].table_label, "?");
}

TEST(BandBridge, TheGatewayIsFoundByTheEnvironmentFirstThenThePublishedConnection) {
    commands::BandState published;
    published.connection->replace(commands::BandGatewayConnection{"http://127.0.0.1:4000/", "  gizli  "});
    commands::BandState blank_token;
    blank_token.connection->replace(commands::BandGatewayConnection{" http://127.0.0.1:4001 ", " "});
    commands::BandState slashes;
    slashes.connection->replace(commands::BandGatewayConnection{" // ", "t"});
    // Nothing is put in its connection slot, unlike a null state pointer, where there is no slot
    // to look in; both must end without an endpoint.
    commands::BandState empty;
    using O = std::optional<std::string>;
    using E = std::optional<BandGatewayEndpoint>;
    struct Case {
        const char* why;
        O url, token, api_token;
        const commands::BandState* state;
        E expected;
    };
    // Address and token come from the same source. A url that is not blank settles it, so the
    // published token is not borrowed even when the environment has none; a blank url turns to the
    // state, and then "tok" is ignored in favour of "gizli". Blanks are trimmed before trailing
    // slashes. "///" is not blank, so it wins with an empty base, while a published " // " gives
    // no endpoint at all.
    const std::vector<Case> cases = {
        {"blanks and two slashes", " http://127.0.0.1:5000// ", " tok ", "api", &published,
         BandGatewayEndpoint{"http://127.0.0.1:5000", "tok"}},
        {"a blank token gives way to the API token", "http://h", "  ", " api ", nullptr,
         BandGatewayEndpoint{"http://h", "api"}},
        {"no token at all, the published one unread", "http://h", std::nullopt, std::nullopt, &published,
         BandGatewayEndpoint{"http://h", std::nullopt}},
        {"only slashes: an empty base, the state unread", "///", std::nullopt, std::nullopt, &published,
         BandGatewayEndpoint{"", std::nullopt}},
        {"a blank url reads the state", " \t", "tok", std::nullopt, &published,
         BandGatewayEndpoint{"http://127.0.0.1:4000", "gizli"}},
        {"a published token of blanks", std::nullopt, std::nullopt, std::nullopt, &blank_token,
         BandGatewayEndpoint{"http://127.0.0.1:4001", std::nullopt}},
        {"a published url of slashes", std::nullopt, std::nullopt, std::nullopt, &slashes, std::nullopt},
        {"an empty slot", std::nullopt, "tok", "api", &empty, std::nullopt},
        {"nothing anywhere", std::nullopt, "tok", "api", nullptr, std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(resolve_band_gateway(c.url, c.token, c.api_token, c.state), c.expected) << c.why;
}

TEST(BandBridge, TheCallBodyAndTheErrorTextsAreExact) {
    EXPECT_EQ((CallRequest{"Bahçe 5", "w1#r2", std::nullopt}.serialize()), R"({"table":"Bahçe 5","call_id":"w1#r2"})");
    EXPECT_EQ((CallRequest{"\"5\"", "w", 30}.serialize()), R"({"table":"\"5\"","call_id":"w","timeout_sec":30})");
    // An empty body still leaves the colon and the blank after the status text.
    EXPECT_EQ(BandGatewayError::http(401, "").text(), "bileklik gateway HTTP 401 Unauthorized: ");
    // 599 has no registered reason phrase, so a placeholder takes its place.
    EXPECT_EQ(BandGatewayError::http(599, "x").text(), "bileklik gateway HTTP 599 <unknown status code>: x");
    EXPECT_EQ(BandGatewayError::request("bağlanılamadı").text(), "bileklik isteği başarısız: bağlanılamadı");
    EXPECT_EQ(BandGatewayError::parse("missing field `ok`").text(),
              "bileklik yanıtı ayrıştırılamadı: missing field `ok`");
}

}  // namespace
}  // namespace tezgaro::primary_workers::band_bridge
