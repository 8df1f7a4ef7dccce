// The account hand-off: which delivered URL is kept, as what text, and how the front end takes it.
#include "bridge_support.hpp"
#include "lib/assembly.hpp"
#include "lib/handoff.hpp"
#include "lib/web_url.hpp"

#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace {

using namespace tezgaro;
namespace bt = tezgaro::bridge_testing;

// One slash, so the URL has a path and no host; the rows with "//" or with no slash show that both
// other forms are refused.
const std::string HANDOFF = "com.tezgaro.pos:/handoff";

// This check compares text as it stands and repairs nothing: the upper-case scheme is refused
// here, while the picker in the next test accepts one because it rewrites the URL first.
TEST(HandoffUrl, OnlyTheSchemesHandoffPathIsAccepted) {
    // The "?" is counted in before padding, so the two long rows have exact total lengths. The
    // prefix is 25 characters: 2023 letters make 2048, the longest accepted text, and 2024 make
    // 2049, which is refused.
    const std::string query = HANDOFF + "?";
    const struct {
        std::string text;
        bool accepted;
    } cases[] = {
        {HANDOFF, true},
        {HANDOFF + "?", true},
        {HANDOFF + "?code=abc&state=1", true},
        {query + std::string(2048 - query.size(), 'a'), true},
        {query + std::string(2049 - query.size(), 'a'), false},
        {HANDOFF + "x", false},
        {HANDOFF + "/", false},
        {"com.tezgaro.pos://handoff", false},
        {"com.tezgaro.pos:handoff", false},
        {HANDOFF + "#", false},
        {HANDOFF + "?a#b", false},
        {HANDOFF + "?a b", false},
        {HANDOFF + "?a\xc2\xa0", false},
        {"COM.TEZGARO.POS:/handoff", false},
        {"other:/handoff", false},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::is_account_handoff_url(c.text), c.accepted) << c.text;
}

// Each URL is rewritten before it is judged: outer blanks and an inner tab vanish, a space becomes
// %20, ü becomes its two UTF-8 bytes, and /x/../ is resolved away. A fragment still rules a URL
// out. Among several candidates the last acceptable one wins, so a later URL with another path
// does not displace an earlier match.
TEST(HandoffUrl, TheKeptTextIsTheOneTheUrlReaderWritesBack) {
    const struct {
        std::vector<std::string> urls;
        std::optional<std::string> chosen;
    } cases[] = {
        {{"COM.Tezgaro.POS:/handoff?c=1"}, HANDOFF + "?c=1"},
        {{"  " + HANDOFF + "?c=1\n"}, HANDOFF + "?c=1"},
        {{HANDOFF + "?c=a\tb"}, HANDOFF + "?c=ab"},
        {{HANDOFF + "?c=a b"}, HANDOFF + "?c=a%20b"},
        {{HANDOFF + "?c=ü"}, HANDOFF + "?c=%C3%BC"},
        {{"com.tezgaro.pos:/x/../handoff?c=1"}, HANDOFF + "?c=1"},
        {{HANDOFF + "?c=1#frag"}, std::nullopt},
        {{"com.tezgaro.pos://handoff?c=1"}, std::nullopt},
        {{"https://hesap.tezgaro.example/handoff"}, std::nullopt},
        {{"not a url"}, std::nullopt},
        {{HANDOFF + "?n=1", HANDOFF + "?n=2"}, HANDOFF + "?n=2"},
        {{HANDOFF + "?n=1", "com.tezgaro.pos:/other"}, HANDOFF + "?n=1"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(lib::pick_account_handoff_url(c.urls), c.chosen) << c.urls.size();
}

// The callback and the final comparison take the same mutex, so the test does not depend on which
// thread emits an event.
struct Events {
    std::mutex m;
    std::vector<std::string> lines;  // guarded by m
};

TEST(Handoff, TheLastDeliveryIsTakenOnceAndAnnouncedEachTime) {
    // Declared before the app because the callback holds a reference to it; the app is destroyed
    // first.
    Events events;
    lib::HeadlessApp app({.on_event = [&events](std::string_view name, const boost::json::value& payload) {
        std::lock_guard lock(events.m);
        events.lines.push_back(std::string(name) + " " + common::json::to_string(payload));
    }});
    const auto bodies = lib::make_command_bodies();
    lib::on_deep_link_event(app, R"(["com.tezgaro.pos:/handoff?n=1"])");
    // Neither an object nor, on the next line, a bare string is a list of URLs, so both leave the
    // pending n=1 alone and announce nothing.
    lib::on_deep_link_event(app, R"({"a":1})");
    lib::on_deep_link_event(app, R"("com.tezgaro.pos:/handoff?n=9")");
    lib::on_deep_link_event(app, R"(["com.tezgaro.pos:/other"])");
    lib::on_deep_link_event(app, "[not json");
    // The foreign URL in the same list is passed over, and n=2 replaces the n=1 that nobody has
    // taken.
    lib::on_deep_link_event(app, R"(["https://x/", "com.tezgaro.pos:/handoff?n=2"])");
    EXPECT_EQ(bt::call(bodies, app, "take_pending_account_handoff"), R"(resolve "com.tezgaro.pos:/handoff?n=2")");
    // Taking empties the slot, so a second take finds nothing.
    EXPECT_EQ(bt::call(bodies, app, "take_pending_account_handoff"), "resolve null");
    std::lock_guard lock(events.m);
    // Six deliveries give two events: those whose list held a hand-off URL. The first was
    // announced even though it was replaced before being taken.
    EXPECT_EQ(events.lines,
              (std::vector<std::string>{R"(account-handoff-return "com.tezgaro.pos:/handoff?n=1")",
                                        R"(account-handoff-return "com.tezgaro.pos:/handoff?n=2")"}));
}

TEST(BandGateway, TheConnectionIsAnsweredOnlyOnceTheGatewayListens) {
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call(bodies, app, "band_gateway_connection"), "resolve null");
    // The test puts the connection into the shared state itself, so no gateway has to run; the
    // command reads whatever that state holds at the time of the call.
    app.states().band.connection->replace(commands::BandGatewayConnection{"http://127.0.0.1:8787", "t0k"});
    EXPECT_EQ(bt::call(bodies, app, "band_gateway_connection"),
              R"(resolve {"url":"http://127.0.0.1:8787","token":"t0k"})");
}

TEST(ConstantCommands, AnswerTheSameOnEveryCall) {
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(bt::call(bodies, app, "get_platform"), R"(resolve "windows")");
        EXPECT_EQ(bt::call(bodies, app, "dev_console_enabled"), "resolve false");
        EXPECT_EQ(bt::call(bodies, app, "dev_console", R"({"level":"log","message":"x"})"), "resolve null");
    }
}

}  // namespace
