// Waiter calls through POST /call: the label and the limits, the targets, first acceptance with the end of the
// other alerts, the outcome's precedence, and the registry that answers a repeated call_id with the first reply.
#include "api_fixture.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include <gtest/gtest.h>

namespace {

using namespace std::chrono_literals;
using band::testing::ApiRun;
using band::testing::hex;

const std::string MASA_4 = "03014d6173612034";  // category 3, one alert, "Masa 4"

// Returns only the body, so the status is not checked here. A missing reply becomes a text that no
// expected body equals, and the comparison fails without reading an empty optional.
std::string call(ApiRun& api, std::string body) {
    const auto reply = api.serve(ApiRun::request("POST", "/call", std::move(body)), 200s);
    if (!reply) return "(no reply)";
    return reply->body;
}

TEST(ApiCallLabel, TrimmedAndCutToTwelveCodePoints) {
    // Trimming comes first, then the cut, which counts code points and not bytes: "Bahçe Masası
    // 14" keeps its first 12 characters, which take 14 bytes in UTF-8. A blank table gives an
    // empty label, which the call route refuses.
    const std::pair<std::string, std::string> labels[] = {
        {" 4 ", "4"}, {"Bahçe Masası 14", "Bahçe Masası"}, {"\xe2\x80\x83 12345678901234567890\t", "123456789012"},
        {"   ", ""},  {"ğğğğğğğğğğğğğ", "ğğğğğğğğğğğğ"},
    };
    for (const auto& [table, label] : labels) EXPECT_EQ(band::api::table_label(table), label) << table;
    // An absent value means 20 seconds; a given one is clamped to 5..60, so 3 becomes 5 and 61
    // becomes 60. UINT64_MAX checks that the clamp comes before any narrowing or addition that
    // could wrap.
    const std::pair<std::optional<std::uint64_t>, std::uint64_t> seconds[] = {
        {std::nullopt, 20}, {0, 5}, {3, 5}, {5, 5}, {30, 30}, {61, 60}, {1000, 60}, {UINT64_MAX, 60}};
    for (const auto& [requested, secs] : seconds) EXPECT_EQ(band::api::call_seconds(requested), secs);
}

TEST(ApiCall, FirstAcceptanceEndsTheOtherAlerts) {
    // b1 rejects the alert on the wrist after one second, and that rejection is what the API
    // reports as acceptance.
    ApiRun api({{"b1", {.reject_after_call_alert = 1s}}, {"b2"}});
    api.connect_all();
    EXPECT_EQ(call(api, R"({"table":" 4 "})"), R"({"ok":true,"result":"accepted","accepted_by":"b1","error":null})");
    EXPECT_EQ(api.alerts("b1"), std::vector<std::string>{MASA_4});
    // "0300" is the same category with a count of zero, which ends the alert. Only b2 gets it,
    // because b1 has already ended its own by answering.
    EXPECT_EQ(api.alerts("b2"), (std::vector<std::string>{MASA_4, "0300"}));
    // One event covers the whole call, not one for each band: it carries the trimmed label, the
    // default of 20 seconds and the number of bands called.
    const auto logged = api.run.events_of("garson çağrısı");
    ASSERT_EQ(logged.size(), 1u);
    EXPECT_EQ(*logged[0].field("table"), "4");
    EXPECT_EQ(*logged[0].field("secs"), "20");
    EXPECT_EQ(*logged[0].field("bantlar"), "2");
}

TEST(ApiCall, OutcomesWithoutAnAcceptance) {
    // b2's alert takes longer than the session allows: its result is that error.
    const band::testing::SimFaults slow{.standard_write_delay = 7s};
    struct Case {
        std::vector<band::testing::ApiBand> bands;
        std::string body;
        bool mute_b1;
        std::string reply;
    };
    // The first three cases fix the precedence without an acceptance: muted beats a band's error,
    // and an error beats a timeout. The rest fix the order of refusals: a blank table is refused
    // before the id is looked up. Only "*" alone means every band, so "**" is an unknown id. With
    // "*" and nothing connected the error is general, while a named band that is away is reported
    // under its own id.
    const Case cases[] = {
        {{{"b1"}, {"b2", slow}},
         R"({"table":"7","timeout_sec":5})",
         true,
         R"({"ok":true,"result":"muted","accepted_by":null,"error":null})"},
        {{{"b1"}, {"b2", slow}},
         R"({"table":"7","timeout_sec":5})",
         false,
         R"({"ok":false,"result":null,"accepted_by":null,"error":"b2: band yanıt vermedi"})"},
        {{{"b1"}, {"b2"}},
         R"({"table":"7","timeout_sec":5})",
         false,
         R"({"ok":true,"result":"timeout","accepted_by":null,"error":null})"},
        {{{"b1"}},
         R"({"table":"  ","id":"nobody"})",
         false,
         R"({"ok":false,"result":null,"accepted_by":null,"error":"table boş olamaz"})"},
        {{{"b1"}},
         R"({"table":"7","id":"nobody"})",
         false,
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bilinmeyen band id: nobody"})"},
        {{{"b1"}},
         R"({"table":"7","id":"**"})",
         false,
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bilinmeyen band id: **"})"},
        {{{"b1", {}, false}, {"b2", {}, false}},
         R"({"table":"7","id":"*"})",
         false,
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlı band yok"})"},
        {{{"b1", {}, false}},
         R"({"table":"7","id":"b1"})",
         false,
         R"j({"ok":false,"result":null,"accepted_by":null,"error":"b1: band bağlı değil (yeniden bağlanıyor)"})j"},
    };
    for (const auto& c : cases) {
        ApiRun api(c.bands);
        api.connect_all();
        auto pending = api.start(ApiRun::request("POST", "/call", c.body));
        // Two seconds let the alert reach b1 before the mute arrives, and still fall inside the 5
        // second call.
        api.run.run_for(2s);
        if (c.mute_b1) api.sims["b1"]->device_events(hex("09"));
        api.wait(pending, 200s);
        ASSERT_TRUE(*pending) << c.body;
        EXPECT_EQ((*pending)->body, c.reply) << c.body;
    }
}

// The requested 3 seconds are raised to 5, hence the bounds of 5 and 6. The ending write "0300"
// shows that a timeout clears the alert too.
TEST(ApiCall, TheCallTimeoutCountsFromTheAlert) {
    ApiRun api({{"b1"}});
    api.connect_all();
    const auto start = api.run.clock.now();
    EXPECT_EQ(call(api, R"({"table":"7","timeout_sec":3})"),
              R"({"ok":true,"result":"timeout","accepted_by":null,"error":null})");
    const auto took = api.run.clock.now() - start;
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 6s);
    EXPECT_EQ(api.alerts("b1"), (std::vector<std::string>{"03014d6173612037", "0300"}));
}

TEST(ApiCallRegistry, ARepeatedCallIdGetsTheFirstReplyUntilItIsPruned) {
    ApiRun api({{"b1", {.reject_after_call_alert = 1s}}, {"b2"}});
    api.connect_all();
    const std::string body = R"({"table":"4","call_id":"c-1"})";
    auto first = api.start(ApiRun::request("POST", "/call", body));
    // Gives the first request time to register its call_id; otherwise the two would not be in a
    // known order and the second might start the call.
    api.run.run_for(100ms);
    // Joins the running call, with another table and band: it is not looked at.
    auto second = api.start(ApiRun::request("POST", "/call", R"({"table":"9","id":"b2","call_id":"c-1"})"));
    api.wait(first);
    api.wait(second);
    ASSERT_TRUE(*first && *second);
    EXPECT_EQ((*first)->body, R"({"ok":true,"result":"accepted","accepted_by":"b1","error":null})");
    EXPECT_EQ((*second)->body, (*first)->body);
    // By now the call has long ended, so the next request is answered from the kept reply and not
    // by joining a running call. b1 still has one alert, and the two logged repeats are the second
    // and third requests.
    api.run.run_for(10s);
    EXPECT_EQ(call(api, body), (*first)->body);
    EXPECT_EQ(api.alerts("b1"), std::vector<std::string>{MASA_4});
    EXPECT_EQ(api.run.events_of("yinelenen çağrı: ilkinin sonucu bekleniyor").size(), 2u);

    // Takes the entry past its 300 seconds, so the same body starts a real call and b1 is alerted
    // again.
    api.run.run_for(300s);
    EXPECT_EQ(call(api, body), (*first)->body);
    EXPECT_EQ(api.alerts("b1"), (std::vector<std::string>{MASA_4, MASA_4})) << "a new call after 300 s";
}

TEST(ApiCallRegistry, FailuresAreKeptAndPruningIsByWholeSeconds) {
    common::async::Clock clock = common::async::Clock::manual();
    band::api::CallRegistryImpl registry(clock);
    auto first = registry.join_or_register_call("");
    ASSERT_TRUE(std::holds_alternative<band::api::CallSender>(first));
    // A failed result is kept like a success: a repeat within the time gets the same error and no
    // new attempt. The empty call_id is a key like the others at this level.
    std::get<band::api::CallSender>(first).send(band::BandCallResult{false, std::nullopt, std::nullopt, "x"});
    // 299.9 seconds count as 299 whole seconds, so the entry is still there. The 100 ms added
    // further down make it exactly 300, and it goes.
    clock.advance_to(clock.now() + 299900ms);
    auto joined = registry.join_or_register_call("");
    ASSERT_TRUE(std::holds_alternative<band::api::CallReceiver>(joined));
    EXPECT_EQ(std::get<band::api::CallReceiver>(joined).borrow()->error, "x");
    // The returned sender is discarded at once, yet the entry still counts in size().
    registry.join_or_register_call("other");
    EXPECT_EQ(registry.size(), 2u);
    clock.advance_to(clock.now() + 100ms);
    EXPECT_TRUE(std::holds_alternative<band::api::CallSender>(registry.join_or_register_call("")));
    EXPECT_EQ(registry.size(), 2u) << "the old entry went, the new one and 'other' stay";
}

TEST(ApiCallRegistry, AClientGoingAwayLeavesTheCallRunningAndAServerEndAbandonsIt) {
    using namespace boost::asio::experimental::awaitable_operators;
    ApiRun api({{"b1", {.reject_after_call_alert = 3s}}});
    api.connect_all();
    const std::string body = R"({"table":"4","call_id":"gone"})";
    auto gave_up = std::make_shared<bool>(false);
    // The values are passed as parameters because they then live in the coroutine's frame;
    // captures would belong to the temporary lambda, which is gone before the coroutine ends. The
    // || cancels the side that loses, so after 500 ms the handler is dropped as if the client had
    // left.
    boost::asio::co_spawn(
        api.run.io,
        [](const dorvikdb::server::App& app, band::testing::Request r, common::async::Clock clock,
           std::shared_ptr<bool> done) -> boost::asio::awaitable<void> {
            (void)co_await (app.handle(std::move(r)) || clock.sleep_for(500ms));
            *done = true;
        }(*api.app, ApiRun::request("POST", "/call", body), api.run.clock, gave_up),
        boost::asio::detached);
    // Later than the client's 500 ms but before b1 answers at 3 s, so the next request joins a
    // call that is still running.
    api.run.run_for(1s);
    ASSERT_TRUE(*gave_up);
    EXPECT_EQ(call(api, body), R"({"ok":true,"result":"accepted","accepted_by":"b1","error":null})");

    // A registration whose call is dropped unanswered: its joiners hear that it was cancelled.
    auto registered = api.state.calls->join_or_register_call("dropped");
    // Assigning an empty sender over the held one gives it up without a send, while the entry
    // stays. The POST therefore joins it and hears of the cancellation; a new call would have been
    // accepted by b1.
    std::get<band::api::CallSender>(registered) = band::api::CallSender(std::nullopt);
    EXPECT_EQ(call(api, R"({"table":"4","call_id":"dropped"})"),
              R"({"ok":false,"result":null,"accepted_by":null,"error":"çağrı iptal oldu"})");
}

}  // namespace
