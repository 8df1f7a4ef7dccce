// The four discovery commands on a scripted browse in virtual time: their limits, the loop around the responder,
// the dedupe and probe-memory rules of the candidates, the choice of the sync target and the satellite list.
#include "lib/discovery/candidates_private.hpp"
#include "lib/discovery/satellite_peers_private.hpp"
#include "lib/discovery/tests/own_network.hpp"
#include "lib/discovery/tests/scripted_browse.hpp"

#include <gtest/gtest.h>

#include <fmt/core.h>

#include <limits>

namespace tezgaro::lib::discovery {
namespace {

using namespace testing;

// The replies are compared as whole text, so a change of code, wording or key order fails the
// tests.
constexpr std::string_view NOT_FOUND =
    R"(reject {"code":"lan_primary_not_found","detail":"Yerel ağda aktif Ana Kasa bulunamadı. Lütfen Ana Kasanın açık olduğundan emin olun."})";
constexpr std::string_view NO_SYNC_TARGET =
    R"(reject {"code":"lan_sync_target_not_found","detail":"Yerel ağda ne Ana Kasa ne de aktif bir uydu relay bulunamadı."})";

// Builds the text a record is expected to serialize to, keys in this order. The instance fills
// both `name` and `host_name`, as `resolved` does on the scripted side.
std::string record_json(std::string_view ip, uint16_t port, std::string_view instance,
                        std::string_view backend = "dorvikdb", std::string_view role = "master") {
    // The doubled braces are fmt's escape for a literal brace.
    return fmt::format(
        R"({{"ip":"{}","port":{},"name":"{}._tezgaro-pos._tcp.local.","host_name":"{}.local.","backend":"{}","lan_exposed":true,"role":"{}"}})",
        ip, port, instance, instance, backend, role);
}

// An event the loop must pass over: it only moves time.
mdns::BrowseEvent found_only() { return mdns::ServiceFound{std::string(primary_service::SERVICE_TYPE), "X"}; }

TEST(BrowseLimits, EachCommandBrowsesForItsLimitComparedAtFullPrecision) {
    // Events one nanosecond before the limit and at it: a wait starts at the first, none at the second.
    struct Case {
        std::string_view command;
        std::string_view args;
        Clock::duration limit;
        std::string_view reply;
    };
    // For the candidates, milliseconds win over seconds and the result is held between 200 and
    // 30000: 0 becomes 200, 45000 becomes 30000, and 40 seconds are 40000 ms and so 30000. The
    // largest 64-bit number of seconds must also end at 30000 instead of wrapping to something
    // small. A null counts as an absent argument and gives 5000.
    const Case cases[] = {
        {"discover_primary_service", "{}", seconds(8), NOT_FOUND},
        {"discover_primary_candidates", R"({"timeoutMs":0})", milliseconds(200), "resolve []"},
        {"discover_primary_candidates", R"({"timeoutMs":45000})", milliseconds(30000), "resolve []"},
        {"discover_primary_candidates", R"({"timeoutSecs":2,"timeoutMs":700})", milliseconds(700), "resolve []"},
        {"discover_primary_candidates", R"({"timeoutSecs":40})", milliseconds(30000), "resolve []"},
        {"discover_primary_candidates", R"({"timeoutSecs":18446744073709551615})", milliseconds(30000), "resolve []"},
        {"discover_primary_candidates", "{}", milliseconds(5000), "resolve []"},
        {"discover_primary_candidates", R"({"timeoutSecs":null,"timeoutMs":null})", milliseconds(5000), "resolve []"},
        {"discover_active_sync_target", "{}", seconds(5), NO_SYNC_TARGET},
        {"discover_active_sync_target", R"({"timeoutSecs":1})", seconds(1), NO_SYNC_TARGET},
        {"discover_satellite_peers", "{}", seconds(3), "resolve []"},
        {"discover_satellite_peers", R"({"timeoutSecs":2})", seconds(2), "resolve []"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(fmt::format("{} {}", c.command, c.args));
        ScriptedDiscovery d;
        // For a limit of 200 ms the first event comes at 199.999999 ms, so one more wait must
        // start there. A limit compared in whole milliseconds would go wrong on one side of this
        // pair.
        d.script = {at(c.limit - nanoseconds(1), found_only()), at(c.limit, found_only())};
        EXPECT_EQ(d.call(c.command, c.args), c.reply);
        // The last wait would run a full slice past the limit, but the second event cuts it short
        // exactly at the limit. That is why the shutdown moment can be compared for equality here.
        EXPECT_EQ(d.record->shutdown_at, c.limit);
        EXPECT_EQ(d.record->wait_starts.back(), c.limit - nanoseconds(1));
        EXPECT_EQ(d.record->shutdowns, 1);
        EXPECT_EQ(d.record->released, 1);
    }
}

TEST(BrowseLimits, WaitsAreSlicesOfAtMost300Milliseconds) {
    ScriptedDiscovery d;
    EXPECT_EQ(d.call("discover_satellite_peers", R"({"timeoutSecs":1})"), "resolve []");
    // The last slice is not shortened to what is left: the wait begun at 900 ms is still under the
    // 1000 ms limit and runs its full 300 ms, so the shutdown comes at 1200 ms.
    const std::vector<Clock::duration> starts = {milliseconds(0), milliseconds(300), milliseconds(600),
                                                 milliseconds(900)};
    EXPECT_EQ(d.record->wait_starts, starts);
    EXPECT_EQ(d.record->shutdown_at, milliseconds(1200));
}

TEST(BrowseLimits, ZeroEndsBeforeTheFirstWaitButStillOpensAndShutsDown) {
    ScriptedDiscovery d;
    // Due at the very start, so it would be delivered if even one wait took place.
    d.script = {at(milliseconds(0), resolved("Tezgaro-Satellite-T1", {}, 0, {"terminalId=T1"}))};
    EXPECT_EQ(d.call("discover_active_sync_target", R"({"timeoutSecs":0})"), NO_SYNC_TARGET);
    EXPECT_EQ(d.record->opened, 1);
    EXPECT_EQ(d.record->shutdowns, 1);
    EXPECT_TRUE(d.record->wait_starts.empty());
    EXPECT_EQ(d.call("discover_satellite_peers", R"({"timeoutSecs":0})"), "resolve []");
    // The record is new for this call, so the 1 is this call's own shutdown and not a repeat of
    // the count above.
    EXPECT_EQ(d.record->shutdowns, 1);
    EXPECT_TRUE(d.record->wait_starts.empty());
}

TEST(BrowseLimits, HugeAmountsSaturateInsteadOfWrapping) {
    constexpr uint64_t most = std::numeric_limits<uint64_t>::max();
    // A signed 64-bit count of nanoseconds ends near 292 years, so 200 years is a huge elapsed
    // time that can still be expressed.
    const auto years_200 = std::chrono::hours(24 * 365 * 200);
    for (std::string_view command : {"discover_active_sync_target", "discover_satellite_peers"}) {
        SCOPED_TRACE(command);
        // Asked directly and not through a command, because a scripted browse would have to step
        // through the whole time in slices.
        const BrowseLimit limit = browse_limit(command, most);
        EXPECT_FALSE(limit.reached(Clock::duration::zero()));
        EXPECT_FALSE(limit.reached(years_200));
        EXPECT_FALSE(limit.reached(Clock::duration::max() - nanoseconds(1)));
    }
    EXPECT_EQ(browse_limit("discover_active_sync_target", most).length(), Clock::duration::max());
    // Even a thousandth of the largest value, about 1.8e16 seconds, is far beyond the roughly
    // 9.2e9 seconds that 64-bit nanoseconds can hold, so it must saturate too.
    EXPECT_EQ(browse_limit("discover_active_sync_target", most / 1000).length(), Clock::duration::max());
    // The two sides of the overflow in seconds times 1000: 18446744073709552 * 1000 is 385 more
    // than the 64-bit maximum and saturates, while 18446744073709551 * 1000 still fits and must
    // come out exact.
    EXPECT_EQ(candidates_timeout_ms(most / 1000 + 1, std::nullopt), most);
    EXPECT_EQ(candidates_timeout_ms(most / 1000, std::nullopt), most / 1000 * 1000);
    // The slice's deadline near the end of the clock's range is held there, never wrapped into the past.
    EXPECT_EQ(common::async::saturating_add(Clock::time_point::max() - milliseconds(1), BROWSE_SLICE),
              Clock::time_point::max());
}

TEST(BrowseLoop, ResponderFailuresNameTheirStep) {
    for (std::string_view command : {"discover_primary_service", "discover_primary_candidates",
                                     "discover_active_sync_target", "discover_satellite_peers"}) {
        SCOPED_TRACE(command);
        ScriptedDiscovery d;
        d.open_error = "soket açılamadı";
        EXPECT_EQ(d.call(command), R"(reject {"code":"lan_mdns","detail":"mDNS Daemon hatası: soket açılamadı"})");
        // The scripted errors outlive a call and opening comes before browsing, so this one has to
        // be cleared for the browse error to be reached.
        d.open_error.reset();
        d.browse_error = "tür geçersiz";
        EXPECT_EQ(d.call(command), R"(reject {"code":"lan_mdns","detail":"mDNS Browse hatası: tür geçersiz"})");
        EXPECT_EQ(d.record->shutdowns, 0) << "a browse that never started is released without a shutdown request";
        // Counts the second call alone. The failed open of the first call made no responder that
        // could be released.
        EXPECT_EQ(d.record->released, 1);
    }
}

TEST(BrowseLoop, EachCommandBrowsesItsOwnServiceType) {
    ScriptedDiscovery d;
    // A zero limit still starts the browse, which is all this test needs, and leaves out the
    // waits.
    d.call("discover_satellite_peers", R"({"timeoutSecs":0})");
    EXPECT_EQ(d.record->browsed, std::vector<std::string>{"_tezgaro-satellite._tcp.local."});
    d.call("discover_primary_candidates", R"({"timeoutMs":0})");
    EXPECT_EQ(d.record->browsed, std::vector<std::string>{"_tezgaro-pos._tcp.local."});
}

TEST(BrowseLoop, AnEndedSearchStillWaitsOutItsSlice) {
    // A browse whose search has ended (its responder shut down, or its socket gone) must not turn the loop into
    // a spin: the wait still lasts until its deadline.
    NEED_OWN_NETWORK();
    HeadlessApp app(HeadlessOptions{});
    // The real responder and not the scripted one, since the behaviour under test is in its own
    // `next`.
    auto responder = system_discovery_deps().open_responder(app.executor());
    ASSERT_TRUE(responder.has_value()) << responder.error().text;
    ASSERT_TRUE((*responder)->browse(primary_service::SERVICE_TYPE).has_value());
    (*responder)->shutdown();
    // Events may still be queued from before the shutdown, so they are drained first, each turn
    // with a new deadline. Only the first empty answer is judged: it must not come before its
    // deadline, measured in real time.
    for (;;) {
        const auto deadline = std::chrono::steady_clock::now() + milliseconds(50);
        if (auto event = (*responder)->next(deadline)) continue;
        EXPECT_GE(std::chrono::steady_clock::now(), deadline);
        break;
    }
}

TEST(PrimarySearch, FirstReachableServiceIsTakenWhateverItsRole) {
    ScriptedDiscovery d;
    // The service at 10 ms does not answer its probe, the removal at 20 ms carries nothing to
    // probe, and the relay at 30 ms answers. The master at 40 ms is reachable too but must never
    // be looked at.
    d.script = {at(milliseconds(10), resolved("Kasa-Kapali", {"198.18.0.9"}, 5984)),
                at(milliseconds(20), mdns::ServiceRemoved{std::string(primary_service::SERVICE_TYPE), "Y"}),
                at(milliseconds(30), resolved("Relay", {"198.18.0.7"}, 5984, {"role=satellite-relay"})),
                at(milliseconds(40), resolved("Kasa", {"198.18.0.1"}, 5984))};
    d.reachable = {{"198.18.0.7", 5984}, {"198.18.0.1", 5984}};
    EXPECT_EQ(d.call("discover_primary_service"),
              "resolve " + record_json("198.18.0.7", 5984, "Relay", "unknown", "satellite-relay"));
    // One line when the search starts and one when it succeeds. The relay gave no backend key,
    // hence "unknown" here and in the reply.
    EXPECT_EQ(d.printed,
              (std::vector<std::string>{"[Secondary Mode] mDNS ile Ana Kasa aranıyor...",
                                        "[mDNS Keşif Başarılı] -> 198.18.0.7:5984 (Motor: unknown)"}));
    // The search ends with the first hit and does not use up its eight seconds.
    EXPECT_EQ(d.record->shutdown_at, milliseconds(30));
    EXPECT_EQ(d.record->shutdowns, 1);
}

TEST(PrimarySearch, AServiceNeverReachableFailsAtEightSecondsAndIsProbedEachTime) {
    ScriptedDiscovery d;
    // The same service, unchanged, resolved twice within the limit. The candidates' command would
    // probe it once; this one must try again, as the primary may have come up in between.
    d.script = {at(seconds(1), resolved("Kasa", {"198.18.0.9"}, 5984)),
                at(seconds(7), resolved("Kasa", {"198.18.0.9"}, 5984))};
    EXPECT_EQ(d.call("discover_primary_service"), NOT_FOUND);
    EXPECT_EQ(d.probes_of("198.18.0.9"), 2) << "the primary's search keeps no probe memory";
    // Only the opening line; a search without a hit prints no success line.
    EXPECT_EQ(d.printed.size(), 1u);
    EXPECT_EQ(d.record->shutdowns, 1);
}

TEST(ServiceRecord, TxtValuesFillBackendAndRole) {
    struct Case {
        std::vector<std::string> txt;
        std::string_view backend;
        std::string_view role;
    };
    // The default stands in for an absent key only: a key without a value is present and gives an
    // empty text. Keys match in any letter case, while the values are taken as they are.
    const Case cases[] = {
        {{"role=master", "backend=dorvikdb"}, "dorvikdb", "master"},
        {{}, "unknown", "master"},
        {{"role", "backend"}, "", ""},
        {{"ROLE=satellite-relay", "Backend=x"}, "x", "satellite-relay"},
    };
    for (const auto& c : cases) {
        const auto record = service_record(resolved("Kasa", {"198.18.0.1"}, 5984, c.txt),
                                           boost::asio::ip::make_address_v4("198.18.0.1"));
        EXPECT_EQ(record.backend, c.backend);
        EXPECT_EQ(record.role, c.role);
        EXPECT_EQ(record.name, "Kasa._tezgaro-pos._tcp.local.");
        EXPECT_EQ(record.host_name, "Kasa.local.");
        EXPECT_TRUE(record.lan_exposed);
    }
}

TEST(Candidates, ASecondNameOnOneAddressAndPortIsDropped) {
    ScriptedDiscovery d;
    d.script = {at(milliseconds(10), resolved("Kasa-A", {"198.18.0.1"}, 5984)),
                at(milliseconds(20), resolved("Kasa-A", {"198.18.0.1"}, 5984)),
                at(milliseconds(30), resolved("Kasa-B", {"198.18.0.1"}, 5984)),
                at(milliseconds(40), resolved("Kasa-C", {"198.18.0.1"}, 6984, {"role=satellite-relay"}))};
    d.reachable = {{"198.18.0.1", 5984}, {"198.18.0.1", 6984}};
    EXPECT_EQ(d.call("discover_primary_candidates", R"({"timeoutMs":1000})"),
              "resolve [" + record_json("198.18.0.1", 5984, "Kasa-A") + "," +
                  record_json("198.18.0.1", 6984, "Kasa-C", "unknown", "satellite-relay") + "]");
    EXPECT_EQ(d.probes_of("198.18.0.1"), 3) << "a name already listed is dropped before any probe";
}

TEST(Candidates, ThePreferredReachableAddressIsReported) {
    struct Case {
        std::set<std::pair<std::string, uint16_t>> reachable;
        std::string_view ip;
    };
    // When both addresses answer, the one other machines can use wins over loopback. Loopback is
    // reported when nothing else answers.
    const Case cases[] = {
        {{{"127.0.0.1", 5984}, {"192.168.1.20", 5984}}, "192.168.1.20"},
        {{{"127.0.0.1", 5984}}, "127.0.0.1"},
    };
    for (const auto& c : cases) {
        ScriptedDiscovery d;
        d.script = {at(milliseconds(10), resolved("Kasa", {"127.0.0.1", "192.168.1.20"}, 5984))};
        d.reachable = c.reachable;
        EXPECT_EQ(d.call("discover_primary_candidates", R"({"timeoutMs":500})"),
                  "resolve [" + record_json(c.ip, 5984, "Kasa") + "]");
    }
}

TEST(Candidates, TheProbeMemorySparesAnUnchangedUnreachableService) {
    ScriptedDiscovery d;
    d.script = {at(milliseconds(10), resolved("Kasa", {"198.18.0.9"}, 5984)),
                at(milliseconds(20), resolved("Kasa", {"198.18.0.9"}, 5984)),
                at(milliseconds(30), resolved("Kasa", {"198.18.0.9", "198.18.0.1"}, 5984))};
    d.reachable = {{"198.18.0.1", 5984}};
    EXPECT_EQ(d.call("discover_primary_candidates", R"({"timeoutMs":500})"),
              "resolve [" + record_json("198.18.0.1", 5984, "Kasa") + "]");
    EXPECT_EQ(d.probes_of("198.18.0.9"), 2) << "probed at first sight and again with one more address";
    EXPECT_EQ(d.probes_of("198.18.0.1"), 1);
    // The memory belongs to one call: the next one probes again.
    EXPECT_EQ(d.call("discover_primary_candidates", R"({"timeoutMs":500})"),
              "resolve [" + record_json("198.18.0.1", 5984, "Kasa") + "]");
    // The record is new per call, so this 2 belongs to the second call alone. A memory kept from
    // the first call would have spared the probe at 10 ms and given a smaller count.
    EXPECT_EQ(d.probes_of("198.18.0.9"), 2);
}

TEST(SyncTarget, TheMasterIsPreferredExactlyElseTheFirst) {
    const auto entry = [](std::string name, std::string role) {
        return PrimaryServiceInfo{.ip = "198.18.0.1", .port = 5984, .name = std::move(name), .role = std::move(role)};
    };
    struct Case {
        std::vector<PrimaryServiceInfo> candidates;
        std::optional<std::string_view> chosen;
    };
    // Only the exact role "master" is preferred, wherever it stands in the list; "Master" and an
    // empty role are ordinary entries. Without an exact match the first entry is taken, and an
    // empty list gives no choice.
    const Case cases[] = {
        {{entry("A", "satellite-relay"), entry("B", "master")}, "B"},
        {{entry("A", "satellite-relay"), entry("C", "satellite-relay")}, "A"},
        {{entry("A", "Master"), entry("B", ""), entry("C", "master")}, "C"},
        {{entry("A", "Master"), entry("B", "")}, "A"},
        {{}, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto chosen = prefer_master_entry(c.candidates);
        // Has to be an ASSERT: with a plain EXPECT a wrong choice from the empty list would go on
        // to read an empty `c.chosen`.
        ASSERT_EQ(chosen.has_value(), c.chosen.has_value());
        if (chosen) {
            EXPECT_EQ(chosen->name, *c.chosen);
        }
    }
}

TEST(SyncTarget, TheMasterAmongTheCandidatesIsAnswered) {
    ScriptedDiscovery d;
    // The relay arrives first and is reachable, so taking the first candidate would give the wrong
    // answer.
    d.script = {at(milliseconds(10), resolved("Relay", {"198.18.0.2"}, 5984, {"role=satellite-relay"})),
                at(milliseconds(20), resolved("Kasa", {"198.18.0.1"}, 5984))};
    d.reachable = {{"198.18.0.1", 5984}, {"198.18.0.2", 5984}};
    EXPECT_EQ(d.call("discover_active_sync_target", R"({"timeoutSecs":1})"),
              "resolve " + record_json("198.18.0.1", 5984, "Kasa"));
    // The events end the first two waits at 10 and 20 ms. Full slices follow from 20 to 320, 620,
    // 920 and 1220 ms; 920 is still under the 1000 ms limit, so the last one starts and ends at
    // 1220.
    EXPECT_EQ(d.record->shutdown_at, milliseconds(1220)) << "the browse runs to its limit, not to the first master";
}

TEST(SatellitePeers, TerminalIdsAreListedOnceInTheOrderFirstSeen) {
    // No addresses and port 0: there is nothing to probe, so the terminal id in the TXT data alone
    // makes a peer.
    const auto satellite = [](std::string instance, std::vector<std::string> txt) {
        return resolved(std::move(instance), {}, 0, std::move(txt), SATELLITE_SERVICE_TYPE);
    };
    ScriptedDiscovery d;
    // T2 comes back under a second instance name and is listed once, because the id counts and not
    // the name. The service without a `terminalId` key is skipped, while a key without a value is
    // listed as "". The key matches in any letter case but the value does not, so "t1" stands
    // beside "T1".
    d.script = {at(milliseconds(10), satellite("Tezgaro-Satellite-T2", {"terminalId=T2"})),
                at(milliseconds(20), satellite("Yabanci", {"role=x"})),
                at(milliseconds(30), satellite("Tezgaro-Satellite-T1", {"terminalId=T1"})),
                at(milliseconds(40), satellite("Tezgaro-Satellite-T2-b", {"terminalId=T2"})),
                at(milliseconds(50), satellite("Tezgaro-Satellite-", {"terminalId"})),
                at(milliseconds(60), satellite("Tezgaro-Satellite-t1", {"TERMINALID=t1"}))};
    EXPECT_EQ(d.call("discover_satellite_peers", R"({"timeoutSecs":1})"), R"(resolve ["T2","T1","","t1"])");
    EXPECT_TRUE(d.record->probes.empty()) << "a satellite counts once its announcement resolves";
}

}  // namespace
}  // namespace tezgaro::lib::discovery
