// The Cloud worker in virtual time against a scripted platform and hub: which states it reports, when it asks
// for a token and sends heartbeats, after each kind of platform answer and each trigger.
#include "primary_workers/cloud/worker.hpp"

#include <common/file.hpp>
#include <common/json.hpp>
#include <common/log.hpp>
#include <common/time.hpp>
#include <common/testing/coroutines.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/serialize.hpp>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::cloud {
namespace {

using namespace std::chrono_literals;
using Kind = PlatformError::Kind;
using Clock = common::async::Clock;

// 2026-12-19T12:00:00.000Z, the wall clock's time when the scenario begins.
constexpr int64_t WALL_START_MS = 1'797'681'600'000;

// What happened, in order, each line prefixed by the virtual second it happened in.
struct Journal {
    Clock clock;
    // Must stay declared after `clock`: members are initialised in order of declaration, and this
    // one reads the clock.
    Clock::time_point origin = clock.now();
    std::vector<std::string> lines;
    void add(std::string what) {
        // The cast cuts fractions off, so something at 487.9 s is journaled under 487.
        const auto s = std::chrono::duration_cast<std::chrono::seconds>(clock.now() - origin).count();
        lines.push_back(fmt::format("{} {}", s, what));
    }
};

// Answers at once from its public fields and journals each call. The fields are read when a
// request arrives, so a script changes the next answer by assigning to them between two steps. A
// `grant_answer` left alone is a grant with four empty texts, not an error.
class ScriptedPlatform final : public PlatformPort {
public:
    ScriptedPlatform(std::shared_ptr<Journal> journal, std::function<int64_t()> wall_ms)
        : journal_(std::move(journal)), wall_ms_(std::move(wall_ms)) {}
    // Every token request gets this answer until the script says otherwise; heartbeats are accepted.
    PlatformResult<CouchTokenGrant> grant_answer;
    // When set, a grant expires this long after it is given (else at its own `expiresAt`).
    std::optional<std::chrono::milliseconds> grant_lifetime;
    PlatformResult<HeartbeatResponse> heartbeat_answer = HeartbeatResponse{};
    std::vector<std::string> tokens_seen;

    boost::asio::awaitable<PlatformResult<CouchTokenGrant>> couch_token(std::string, std::string device_token,
                                                                        std::optional<std::string>) override {
        journal_->add("couch-token");
        tokens_seen.push_back(device_token);
        auto answer = grant_answer;
        // The expiry is worked out anew for each request from the virtual wall clock. With a
        // lifetime of 607 s, the grant given at 487 s expires at 1094 s, which puts the next
        // renewal at 974 s. A refusal has no expiry and passes through unchanged.
        if (answer && grant_lifetime)
            answer->expiresAt = common::format_rfc3339_ms(wall_ms_() + grant_lifetime->count());
        co_return answer;
    }
    boost::asio::awaitable<PlatformResult<HeartbeatResponse>> heartbeat(std::string, std::string,
                                                                        std::optional<std::string>,
                                                                        HeartbeatRequest request) override {
        journal_->add(fmt::format("heartbeat{}", request.terminals ? " with terminals" : ""));
        // Only the presence of a list is journaled: an empty list still reads "with terminals",
        // and the sync numbers do not show at all.
        co_return heartbeat_answer;
    }

private:
    std::shared_ptr<Journal> journal_;
    std::function<int64_t()> wall_ms_;
};

// The hub's side of the script: it accepts every target, reports the fixed `summary`, and keeps
// each list of satellites it is given as a separate entry, so a test can count the calls as well
// as read them.
class ScriptedHub final : public CloudHubPort {
public:
    explicit ScriptedHub(std::shared_ptr<Journal> journal) : journal_(std::move(journal)) {}
    std::optional<CloudSyncSummary> summary = CloudSyncSummary{.pendingChanges = 0, .lastPushAt = {}, .docsDenied = 0};
    std::vector<std::vector<lan_terminals::RegisteredSatellite>> registered;

    std::expected<void, backend::RemoteSyncError> install_remote_sync(
        std::optional<backend::RemoteSyncTarget> target) override {
        // The token is written out on purpose, so that the journal shows which token was
        // installed. Tests that look for leaked tokens must therefore leave these lines out.
        journal_->add(target ? "install " + target->url + " " + target->token : "remove target");
        return {};
    }
    boost::asio::awaitable<std::optional<CloudSyncSummary>> sync_summary() override { co_return summary; }
    std::vector<TerminalSummary> active_terminals() override { return {}; }
    void set_registered(std::vector<lan_terminals::RegisteredSatellite> satellites) override {
        registered.push_back(std::move(satellites));
    }

private:
    std::shared_ptr<Journal> journal_;
};

// The default expiry lies 600 s after WALL_START_MS, so by the rule of token_refresh_delay_ms its
// renewal is due at 480 s. The blank in `dbName` makes a missing percent-encoding visible in the
// address.
CouchTokenGrant grant(std::string expires_at = "2026-12-19T12:10:00.000Z") {
    return {
        .token = "couch-1", .expiresAt = std::move(expires_at), .dbName = "site 1", .url = "https://cloud.example/"};
}

CloudControlConfig config(bool can_sync = true) {
    return {.baseUrl = "https://platform.example/api/",
            .deviceToken = "dev-1",
            .locationId = "L",
            .appVersion = "1.0.0",
            .canSync = can_sync};
}

// The worker on an io_context of its own, driven deadline by deadline.
class Rig {
public:
    Rig() {
        journal = std::make_shared<Journal>(Journal{.clock = clock});
        const Clock c = clock;
        // Captures a copy of the clock and the starting instant rather than the rig, and ties
        // second 0 of the journal to WALL_START_MS. The platform and the worker get the same
        // function, so both agree on when a token expires.
        const auto wall_ms = [c, o = clock.now()] {
            return WALL_START_MS + std::chrono::duration_cast<std::chrono::milliseconds>(c.now() - o).count();
        };
        platform = std::make_shared<ScriptedPlatform>(journal, wall_ms);
        hub = std::make_shared<ScriptedHub>(journal);
        auto listener =
            std::make_shared<CloudStateListener>([j = journal](CloudState s, const std::optional<std::string>& d) {
                j->add(fmt::format("state {}{}", cloud_state_name(s), d ? " " + *d : ""));
            });
        auto [control, made] = make_cloud_control({.platform = platform,
                                                   .hub = hub,
                                                   .listener = std::move(listener),
                                                   .intervals = {},
                                                   .clocks = {.clock = clock, .wall_ms = wall_ms}});
        handle = std::move(made);
        // The control moves into the worker and the rig keeps only the handle, which is what lets
        // a test end the worker by dropping that handle. The completion handler sets `ended` after
        // an exception too, without saying which it was.
        boost::asio::co_spawn(io, run_cloud_worker(std::move(control), stop.subscribe(), common::async::Order::fixed),
                              [this](std::exception_ptr) { ended = true; });
        // The sink is shared by the whole process, so the one in place before is kept for the
        // destructor to put back. Log lines land in the same journal as states and requests, which
        // fixes their order relative to each other.
        previous_sink = common::set_log_sink(
            [j = journal](common::LogLevel, std::string_view line) { j->add("log " + std::string(line)); });
        // Lets the worker run up to its first wait before the scenario does anything.
        settle();
    }
    ~Rig() {
        // The worker has to finish while the members it uses still exist, and its last log lines
        // still belong in this journal. Only then is the earlier sink restored.
        stop.send(true);
        settle();
        common::set_log_sink(previous_sink);
    }

    void settle() { common::testing::drain(io); }
    // Moves virtual time to each deadline up to `until` seconds after the start, running what falls due.
    void run_until(std::chrono::seconds until) {
        const auto end = journal->origin + until;
        // The next deadline is asked for again in every round, because the work just run may have
        // set a new one. A deadline exactly at `end` still runs; a later one stays pending.
        while (auto next = clock.next_deadline()) {
            if (*next > end) break;
            clock.advance_to(*next);
            settle();
        }
        // Moves on to `end` even when nothing is due there, so that the script's next step is
        // journaled under the right second. As `until` counts from the start, run_until(5s)
        // followed by run_until(15s) advances by 10 s.
        clock.advance_to(end);
        settle();
    }
    void configure(std::optional<CloudControlConfig> c) {
        journal->add(c ? "configure" : "configure none");
        // A failed ASSERT returns from this function only: the settling below is skipped, but the
        // scenario that called it carries on.
        ASSERT_TRUE(handle->configure(std::move(c)).has_value());
        settle();
    }
    void trigger_check() {
        journal->add("trigger check");
        handle->trigger_check();
        settle();
    }
    void trigger_heartbeat() {
        journal->add("trigger heartbeat");
        handle->trigger_heartbeat();
        settle();
    }

    Clock clock = Clock::manual();
    boost::asio::io_context io;
    std::shared_ptr<Journal> journal;
    std::shared_ptr<ScriptedPlatform> platform;
    std::shared_ptr<ScriptedHub> hub;
    std::shared_ptr<CloudHandle> handle;
    common::async::WatchSender<bool> stop{false};
    bool ended = false;
    common::LogSink previous_sink;
};

// Scenarios whose journals stand in the golden file under their names.
std::map<std::string, std::function<void(Rig&)>> scenarios() {
    // Builds the plain scenario: one answer for the whole run, one configuration, 1000 virtual
    // seconds. The answer is captured by value because the returned function outlives this call.
    const auto answering = [](PlatformResult<CouchTokenGrant> answer, bool can_sync = true) {
        return [answer, can_sync](Rig& rig) {
            rig.platform->grant_answer = answer;
            rig.configure(config(can_sync));
            rig.run_until(1000s);
        };
    };
    // Returns a bare std::unexpected, which converts to the PlatformResult that a scenario assigns
    // or passes on.
    const auto refused = [](Kind kind, std::string text) {
        return std::unexpected(PlatformError{kind, std::move(text)});
    };
    return {
        {"granted for 10 min 7 s each time",
         [](Rig& rig) {
             rig.platform->grant_answer = grant();
             rig.platform->grant_lifetime = 607s;  // renewals at 487 s and 974 s
             rig.configure(config());
             rig.run_until(1000s);
         }},
        {"granted for an hour", answering(grant("2026-12-19T13:00:00.000Z"))},
        {"unauthorized", answering(refused(Kind::Unauthorized, "device-token-invalid"))},
        {"forbidden device-not-main",
         [refused](Rig& rig) {
             rig.platform->grant_answer = refused(Kind::Forbidden, "device-not-main");
             rig.configure(config());
             rig.run_until(10s);
             // Both triggers come after the refusal, and the configuration is later given again
             // unchanged with a grant waiting, so the journal shows what each of the three sets
             // off in that state.
             rig.trigger_check();
             rig.trigger_heartbeat();
             rig.run_until(1000s);
             rig.platform->grant_answer = grant();
             rig.configure(config());
             rig.run_until(1010s);
         }},
        {"forbidden app-version-unsupported", answering(refused(Kind::Forbidden, "app-version-unsupported"))},
        {"forbidden other", answering(refused(Kind::Forbidden, "location-suspended"))},
        {"conflict", answering(refused(Kind::Conflict, "hub-generation-stale"))},
        {"unreachable", answering(refused(Kind::Unreachable, "Connection refused"))},
        {"failed", answering(refused(Kind::Failed, "Platform isteği başarısız (HTTP 500, maintenance)."))},
        {"cannot sync", answering(grant(), false)},
        {"renewal unreachable while the token lasts",
         [refused](Rig& rig) {
             rig.platform->grant_answer = grant("2026-12-19T12:05:00.000Z");  // renewal at 180 s, valid until 300 s
             rig.configure(config());
             rig.run_until(170s);
             // Switched at 170 s, just before the renewal due at 180 s. The run then goes past 300
             // s, so the journal covers failed renewals both while the old token is valid and
             // after it has expired.
             rig.platform->grant_answer = refused(Kind::Unreachable, "timeout");
             rig.run_until(400s);
         }},
        {"checks and heartbeats asked for",
         [refused](Rig& rig) {
             rig.platform->grant_answer = refused(Kind::Unreachable, "timeout");
             rig.configure(config());
             rig.run_until(5s);
             rig.trigger_check();  // the first check is always accepted
             rig.run_until(15s);
             rig.trigger_check();  // 10 s later: nothing
             rig.run_until(35s);
             rig.trigger_check();      // 30 s after the accepted one
             rig.trigger_heartbeat();  // offline still sends one, and plans none
             rig.run_until(100s);
             // With the configuration taken away, both triggers are pulled and 900 s pass;
             // whatever the worker still did would show as extra lines.
             rig.configure(std::nullopt);
             rig.trigger_heartbeat();
             rig.trigger_check();
             rig.run_until(1000s);
         }},
    };
}

TEST(CloudWorker, StatesAndDeadlinesFollowThePlatformsAnswers) {
    const auto path = std::filesystem::path(TEZGARO_GOLDEN_DIR) / "cloud" / "states.json";
    boost::json::object journals;
    for (auto& [name, scenario] : scenarios()) {
        // Every scenario gets a new rig, so each journal starts at second 0. The lines are copied
        // before the rig is destroyed, which keeps its shutdown out of the golden file.
        Rig rig;
        scenario(rig);
        boost::json::array lines;
        for (auto& line : rig.journal->lines) lines.emplace_back(line);
        journals[name] = std::move(lines);
    }
    // With the variable set, the file is written first and then read back below, so such a run
    // compares the journals with themselves. Only the file's diff tells whether a change was
    // intended.
    if (std::getenv("TEZGARO_WRITE_GOLDEN")) {
        ASSERT_TRUE(common::write_file_atomic(path, boost::json::serialize(journals)).has_value());
    }
    const auto expected = common::json::parse(common::read_file(path).value()).value().as_object();
    for (const auto& [name, lines] : journals) {
        ASSERT_TRUE(expected.contains(name)) << name;
        EXPECT_EQ(boost::json::serialize(lines), boost::json::serialize(expected.at(name))) << name;
    }
    // The loop finds scenarios that the file lacks; the equal count finds entries in the file
    // whose scenario was renamed or removed.
    EXPECT_EQ(expected.size(), journals.size());
}

TEST(CloudWorker, AStateReportedTwiceWithoutADetailIsOneEvent) {
    Rig rig;
    rig.platform->grant_answer = std::unexpected(PlatformError{Kind::Unreachable, "timeout"});
    rig.configure(config());
    rig.run_until(600s);
    size_t offline = 0;
    // Matches only reports without a detail, since a detail would follow the state's name on the
    // line.
    for (const auto& line : rig.journal->lines) offline += line.ends_with("state offline");
    EXPECT_EQ(offline, 1u) << "ten failed attempts, one report";
}

TEST(CloudWorker, TheWorkerEndsOnTheStopFlagOrWhenTheHandleGoes) {
    {
        Rig rig;
        rig.stop.send(true);
        rig.settle();
        EXPECT_TRUE(rig.ended);
    }
    Rig rig;
    // Configured first, so that this half covers a worker with a configuration, whereas the stop
    // flag above met an idle one.
    rig.configure(config());
    rig.handle.reset();
    rig.settle();
    EXPECT_TRUE(rig.ended);
}

TEST(CloudWorker, SatellitesOfAHeartbeatReachTheRegistryAndNoTokenReachesALogLine) {
    Rig rig;
    rig.platform->grant_answer = grant();
    rig.platform->heartbeat_answer =
        HeartbeatResponse{.satellites = std::vector<lan_terminals::RegisteredSatellite>{{"s1", "Bar", "ab"}}};
    rig.configure(config());
    // Configuring alone already led to one heartbeat at second 0; no time has been advanced yet.
    ASSERT_EQ(rig.hub->registered.size(), 1u);
    EXPECT_EQ(rig.hub->registered[0].at(0).deviceId, "s1");
    // A failing heartbeat is scripted to provoke a log line, which gives the token search below
    // something to look at.
    rig.platform->heartbeat_answer =
        std::unexpected(PlatformError{Kind::Failed, "heartbeat yanıtı ayrıştırılamadı: x"});
    rig.trigger_heartbeat();
    bool logged = false;
    for (const auto& line : rig.journal->lines) {
        // Skips lines such as "install", which carry the cloud token by design.
        if (!line.contains(" log ")) continue;
        logged = true;
        EXPECT_FALSE(line.contains("dev-1")) << line;
        EXPECT_FALSE(line.contains("couch-1")) << line;
    }
    // Without this the test would pass even if nothing had been logged and no line had been
    // searched.
    EXPECT_TRUE(logged);
}

}  // namespace
}  // namespace tezgaro::primary_workers::cloud
