// The write gate in front of the real document server: the class of every kind of request, the lock each class
// holds while the document server runs it, the order of waiting writers, the re-creation of the database with
// the hub's role, and clients that go away.
#include "gate_support.hpp"

#include "backend/router/request_facts.hpp"
#include "lan_hub/hub_error.hpp"

#include <common/log.hpp>
#include <common/testing/coroutines.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <gtest/gtest.h>

namespace tezgaro::backend {
namespace {

using namespace testing;
namespace asio = boost::asio;

// A shared holder takes one permit of the day lock and an exclusive holder takes them all. The
// free permits noted while the document server handles a request therefore tell which lock the
// gate holds: all free means none, one missing means shared, zero means exclusive.
constexpr uint32_t ALL = pos_guard::BusinessDayLock::PERMITS;
constexpr uint32_t SHARED = ALL - 1;
constexpr uint32_t EXCLUSIVE = 0;

// The class the hub's head check keeps for a request, by its method and decoded path alone (no route matched:
// the router's own view is AWriteTheRouterRunsOnAlldataIsNeverUnlocked's).
GateClass head_class(std::string_view method, std::string_view path) {
    const Request head = Request::make(std::string(method), path);
    Context context;
    // The head check answers nothing itself: it returns no reply and leaves its decision in the
    // context, where the gate later picks it up instead of deciding again.
    EXPECT_EQ(gate_head_check(head, context), std::nullopt) << method << " " << path;
    const auto kept = kept_gate_decision(context);
    EXPECT_TRUE(kept.has_value()) << method << " " << path;
    return kept.value_or(GateDecision{}).gate_class;
}

TEST(WriteGate, EveryRequestGetsTheClassOfItsMethodAndDecodedPath) {
    using enum GateClass;
    struct Case {
        std::string_view method;
        std::string_view path;
        GateClass gate_class;
    };
    // A path is decoded, loses its outer slashes and is cut at the remaining ones.
    // "//alldata/_changes//" becomes "alldata/_changes", two segments, and passes;
    // "/alldata//_find" has an empty middle segment, so three, and falls to the table's last row
    // as an ordinary write. "/alldatax/doc" is neither "alldata" nor begins with "alldata/", so it
    // is not gated. Methods compare by exact case, which makes "post" a write even on "_find".
    const Case cases[] = {
        {"GET", "/alldata/_bulk_docs", PassThrough},
        {"HEAD", "/alldata", PassThrough},
        {"OPTIONS", "/alldata/business-day-event:2024-05-01", PassThrough},
        {"POST", "/alldata/_find", PassThrough},
        {"POST", "/alldata/_find/", PassThrough},
        {"POST", "//alldata/_changes//", PassThrough},
        {"POST", "/alldata/_explain", PassThrough},
        {"POST", "/alldata/_bulk_get", PassThrough},
        {"POST", "/alldata/_all_docs", PassThrough},
        {"POST", "/alldata/_revs_diff", PassThrough},
        {"POST", "/alldata/_find/x", OtherWrite},
        {"POST", "/alldata/_FIND", OtherWrite},
        {"POST", "/alldata//_find", OtherWrite},
        {"POST", "/alldata/_purge", OtherWrite},
        {"POST", "/alldata/_index", OtherWrite},
        {"DELETE", "/alldata", DatabaseDelete},
        {"DELETE", "/alldata/", DatabaseDelete},
        {"PUT", "/alldata", DatabaseCreate},
        {"PUT", "/alldata/business-day-event:2024-05-01", DayEventPut},
        {"PUT", "/alldata/business-day-event%3A2024-05-01", DayEventPut},
        {"PUT", "/alldata/business-day-event%3a2024-05-01", DayEventPut},
        {"PUT", "/alldata/business-day-event%3A2024%zz", OtherWrite},  // broken escape: the raw text decides
        {"DELETE", "/alldata/business-day-event:2024-05-01", OtherWrite},
        {"PUT", "/alldata/business-day-event:2024-05-01/file", OtherWrite},
        {"POST", "/alldata/_bulk_docs", BulkDocs},
        {"POST", "/alldata%2F_bulk_docs", BulkDocs},
        {"POST", "/alldata", DocumentPost},
        {"PUT", "/alldata/order:1", OtherWrite},
        {"PUT", "/alldata/_local/x", OtherWrite},
        {"PUT", "/alldata/_design/x", OtherWrite},
        {"PUT", "/alldata/doc/attachment.png", OtherWrite},
        {"PUT", "/alldata//x", OtherWrite},
        {"DELETE", "/alldata/order:1", OtherWrite},
        {"PATCH", "/alldata/order:1", OtherWrite},
        {"COPY", "/alldata/order:1", OtherWrite},
        {"post", "/alldata/_find", OtherWrite},
        {"PUT", "/alldatax/doc", PassThrough},
        {"POST", "/other/_bulk_docs", PassThrough},
        {"DELETE", "/other", PassThrough},
        {"PUT", "/AllData", PassThrough},
        {"POST", "/_session", PassThrough},
        {"POST", "/_replicate", PassThrough},
        {"PUT", "/_tezgaro/x", PassThrough},
        {"DELETE", "/", PassThrough},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(head_class(c.method, c.path), c.gate_class) << c.method << " " << c.path;
    }
}

TEST(WriteGate, EachClassHoldsItsLockWhileTheDocumentServerRunsIt) {
    GatedServer server;
    ASSERT_EQ(server.call("PUT", "/alldata/doc", "{}").status, 201);
    struct Case {
        std::string_view method;
        std::string_view target;
        std::string body;
        uint32_t free_permits;
        uint16_t status;
    };
    // The rows run in order on one database: the close of "o1" needs the batch that opens it, and
    // the DELETE needs "o2" stored for its wrong revision to give 409. A body that does not parse
    // is treated like one with a day event and takes the exclusive lock. Deleting a day event
    // counts as an ordinary write and takes one permit.
    const Case cases[] = {
        {"GET", "/alldata/doc", "", ALL, 200},
        {"POST", "/alldata/_find", R"({"selector":{}})", ALL, 200},
        {"POST", "/alldata/_bulk_docs", R"({"docs":[{"_id":"a"}]})", SHARED, 201},
        {"POST", "/alldata", R"({"_id":"b"})", SHARED, 201},
        {"PUT", "/alldata/c", "{}", SHARED, 201},
        {"POST", "/alldata/_bulk_docs", "{not json", EXCLUSIVE, 400},
        {"POST", "/alldata/_bulk_docs", "{\"docs\":[" + open_json("business-day-event:o1") + "]}", EXCLUSIVE, 201},
        {"POST", "/alldata", close_json("business-day-event:c1", "business-day-event:o1"), EXCLUSIVE, 201},
        {"PUT", "/alldata/business-day-event:o2", R"({"eventType":"business_day_opened"})", EXCLUSIVE, 201},
        {"DELETE", "/alldata/business-day-event:o2?rev=1-x", "", SHARED, 409},
        {"POST", "/other/_bulk_docs", R"({"docs":[]})", ALL, 404},
    };
    for (const Case& c : cases) {
        server.seen.clear();
        const Reply reply = server.call(std::string(c.method), c.target, c.body);
        EXPECT_EQ(reply.status, c.status) << c.method << " " << c.target << " " << reply.body;
        ASSERT_EQ(server.seen.size(), 1u) << c.target;
        // A batch that holds a single day event also arrives as one request with the text that was
        // sent: the splitter leaves it whole.
        EXPECT_EQ(server.seen[0].request.body, c.body) << "forwarded unchanged";
        EXPECT_EQ(server.seen[0].free_permits, c.free_permits) << c.method << " " << c.target << " " << c.body;
        // The guard lives in the gate's coroutine and ends with it. A permit that did not come
        // back would leave the next exclusive writer waiting for ever.
        EXPECT_EQ(server.day_lock->available_permits(), ALL) << "released after the reply";
    }
}

TEST(WriteGate, AWriteTheRouterRunsOnAlldataIsNeverUnlocked) {
    GatedServer server;
    // The gate reads "%5Ffind" as the read endpoint; the router matches the raw segment as a document id.
    server.documents->routes().add(dorvikdb::server::Route{
        "POST", "/{db}/{docid}", [](Request&, Context&) -> boost::asio::awaitable<Reply> { co_return Reply{}; }});
    // No route is matched here, so the gate's decoding alone counts: "%5F" is an underscore, and
    // "alldata/_find" passes.
    EXPECT_EQ(head_class("POST", "/alldata/%5Ffind"), GateClass::PassThrough);
    ASSERT_EQ(server.call("POST", "/alldata/%5Ffind", "{}").status, 200);
    ASSERT_EQ(server.seen.size(), 1u);
    // In the full run the context holds the router's match, a route that is not read-only with
    // "alldata" as its "db", and that turns the pass into a shared lock.
    EXPECT_EQ(server.seen[0].free_permits, SHARED);
}

TEST(WriteGate, InternalRequestsCarryTheCallersContextAndNeverReenterTheGate) {
    GatedServer server;
    const dorvikdb::UserCtx caller{"kasa-2", {"tezgaro:lan", "_admin"}};
    const std::string body = R"({"docs":[{"_id":"a"},)" + open_json("business-day-event:o1") + "]}";
    // A sub-batch that re-entered the gate would wait for the lock its own request holds: the run would not end.
    const Reply reply = run(server.gated(json_request("POST", "/alldata/_bulk_docs", body), caller));
    ASSERT_EQ(reply.status, 201) << reply.body;
    // Both are sub-batches: once the splitter has answered, the client's own POST is not
    // forwarded. Each sub-batch carries the copy of the user that the gate took from the context.
    ASSERT_EQ(server.seen.size(), 2u);
    for (const auto& seen : server.seen) {
        EXPECT_EQ(seen.user, caller);
        EXPECT_EQ(seen.free_permits, EXCLUSIVE);
    }

    // The existence probe of a re-creation runs as the till's own app, with no header at all.
    ASSERT_EQ(server.call("DELETE", "/alldata").status, 200);
    // Leaves only the re-creation's requests in the list, the probe and then the client's PUT.
    // Both see zero free permits because the write lock is taken before the probe and kept until
    // the PUT is done, so no other gated write comes between the look and the creation.
    server.seen.clear();
    ASSERT_EQ(run(server.gated(json_request("PUT", "/alldata", ""), caller)).status, 201);
    ASSERT_EQ(server.seen.size(), 2u);
    EXPECT_EQ(server.seen[0].request.method, "HEAD");
    EXPECT_EQ(server.seen[0].request.path, "/alldata");
    EXPECT_TRUE(server.seen[0].request.headers.fields().empty());
    EXPECT_EQ(server.seen[0].user, lan_hub::lan_user_ctx(lan_hub::HubCaller::till));
    EXPECT_EQ(server.seen[0].free_permits, EXCLUSIVE);
    EXPECT_EQ(server.seen[1].request.method, "PUT");
    EXPECT_EQ(server.seen[1].user, caller);
    EXPECT_EQ(server.seen[1].free_permits, EXCLUSIVE);
}

TEST(WriteGate, ChangesAndFindAreAnsweredWhileACloseHoldsTheLock) {
    GatedServer server;
    // Held to the end of the test, so a request below that needed a permit would never return. The
    // GET passes by its method, the POST by its endpoint.
    auto held = hold_exclusive(*server.day_lock);
    EXPECT_EQ(server.call("GET", "/alldata/_changes").status, 200);
    EXPECT_EQ(server.call("POST", "/alldata/_find", R"({"selector":{}})").status, 200);
}

// Holds the writers whose id begins with "w" inside the document server until `release`.
struct Holding {
    // The latest possible time point never arrives, so a wait on this timer ends only by a cancel.
    explicit Holding(asio::io_context& io) : hold(io, asio::steady_timer::time_point::max()) {}
    asio::steady_timer hold;
    bool released = false;
    std::vector<std::string> entered;  // the paths, in the order the document server began them

    void release() {
        // Set before the cancel, which wakes only the waits already pending. A writer that entered
        // later and still saw false would park with nobody left to wake it.
        released = true;
        hold.cancel();
    }
};

TEST(WriteGate, AWaitingCloseIsNotStarvedByLaterWriters) {
    asio::io_context io;
    GatedServer server;
    Holding holding(io);
    server.before_serve = [&holding](const Request& request) -> asio::awaitable<void> {
        holding.entered.push_back(request.path);
        if (!holding.released && request.path.starts_with("/alldata/w")) {
            // The cancelled wait ends with an error code. as_tuple hands it back as a value
            // instead of throwing, so the held write goes on and is served normally.
            co_await holding.hold.async_wait(asio::as_tuple(asio::use_awaitable));
        }
    };
    int finished = 0;
    auto spawn = [&](std::string method, std::string target, std::string body) {
        asio::co_spawn(io, server.gated(json_request(std::move(method), target, std::move(body))),
                       [&finished](std::exception_ptr error, const Reply&) {
                           if (!error) ++finished;
                       });
    };
    // Shared holders do not exclude each other: all fifty enter the document server and park
    // there, each with its permit.
    for (int i = 0; i < 50; ++i) spawn("PUT", fmt::format("/alldata/w{}", i), "{}");
    common::testing::drain(io);
    ASSERT_EQ(holding.entered.size(), 50u);
    // This write needs all permits and waits for the fifty. The ten after it need one each; if
    // they could pass it, a steady stream of them might keep the permits from ever being free
    // together. Their ids do not begin with "w", so it is the lock and not the timer that holds
    // them back.
    spawn("PUT", "/alldata/business-day-event:o1", open_json("business-day-event:o1"));
    for (int i = 0; i < 10; ++i) spawn("PUT", fmt::format("/alldata/late{}", i), "{}");
    common::testing::drain(io);
    EXPECT_EQ(holding.entered.size(), 50u) << "the close waits for the writers, the later ones behind it";

    holding.release();
    common::testing::drain(io);
    // The 50 held writers, the day event and the 10 late ones make 61. Index 50 is the first to
    // enter after the release, so the day event runs ahead of the late writers, whose order among
    // themselves is left open.
    EXPECT_EQ(finished, 61);
    ASSERT_EQ(holding.entered.size(), 61u);
    EXPECT_EQ(holding.entered[50], "/alldata/business-day-event:o1");
    for (size_t i = 51; i < 61; ++i) EXPECT_TRUE(holding.entered[i].starts_with("/alldata/late")) << i;
}

TEST(WriteGate, AClientThatGoesAwayReleasesTheLockAndStopsTheSubBatches) {
    asio::io_context io;
    GatedServer server;
    Holding holding(io);
    server.before_serve = [&holding](const Request& request) -> asio::awaitable<void> {
        holding.entered.push_back(request.body);
        if (!holding.released) co_await holding.hold.async_wait(asio::as_tuple(asio::use_awaitable));
    };
    // The splitter needs more than one sub-batch for these documents, so work is still left when
    // the first one is held.
    const std::string body = "{\"docs\":[" + open_json("business-day-event:o1") + R"(,{"_id":"a"},)" +
        close_json("business-day-event:c1", "business-day-event:o1") + "]}";
    asio::cancellation_signal gone;
    bool ended = false;
    // The slot bound to the completion handler carries the signal into the spawned coroutine and
    // on to the timer wait nested in it. Terminal cancellation is the kind such a coroutine
    // accepts by default.
    asio::co_spawn(
        io, server.gated(json_request("POST", "/alldata/_bulk_docs", body)),
        asio::bind_cancellation_slot(gone.slot(), [&ended](std::exception_ptr, const Reply&) { ended = true; }));
    common::testing::drain(io);
    ASSERT_EQ(holding.entered.size(), 1u);
    EXPECT_EQ(server.day_lock->available_permits(), EXCLUSIVE);

    gone.emit(asio::cancellation_type::terminal);
    // The flag is set without release(), so the cancellation alone ends the parked wait. With the
    // flag up, a further sub-batch would run through and be counted, and the PUT at the end is not
    // held.
    holding.released = true;
    common::testing::drain(io);
    EXPECT_TRUE(ended);
    EXPECT_EQ(holding.entered.size(), 1u) << "no sub-batch after the client went away";
    EXPECT_EQ(server.day_lock->available_permits(), ALL);
    EXPECT_EQ(server.call("PUT", "/alldata/next", "{}").status, 201);
}

TEST(WriteGate, AnOversizedBatchIsRefusedBeforeAnyLockAndWritesNothing) {
    GatedServer server;
    // 51 shifted left by 20 gives 53,477,376 bytes of padding, which puts the body above the
    // gate's limit.
    std::string body = R"({"docs":[{"_id":"a","pad":")" + std::string(51u << 20, 'x') + R"("}]})";
    auto held = hold_exclusive(*server.day_lock);  // a waiting request would not end
    const Reply reply = server.call("POST", "/alldata/_bulk_docs", std::move(body));
    EXPECT_EQ(reply.status, 413);
    EXPECT_EQ(reply.body, "");
    EXPECT_TRUE(server.seen.empty());
    held.release();
    EXPECT_TRUE(server.changed_ids().empty());
}

dorvikdb::SecurityDocument security_of(const GatedServer& server) {
    auto security = run(server.database.get_security());
    EXPECT_TRUE(security);
    // A failed read is already reported by the expectation; the empty document lets the caller's
    // comparison go on without touching a missing value.
    return security ? *security : dorvikdb::SecurityDocument{};
}

TEST(WriteGate, ARecreatedDatabaseGetsTheHubRoleOnce) {
    GatedServer server;
    // An existing database: the probe answers 200, the security object is left alone.
    EXPECT_EQ(server.call("PUT", "/alldata").status, 412);
    EXPECT_TRUE(security_of(server).admins.roles.empty());

    // The list must hold exactly one entry after each round, so a role added a second time would
    // show in the second.
    for (int reset = 0; reset < 2; ++reset) {
        ASSERT_EQ(server.call("DELETE", "/alldata").status, 200);
        ASSERT_EQ(server.call("PUT", "/alldata").status, 201);
        EXPECT_EQ(security_of(server).admins.roles, std::vector<std::string>{"tezgaro:lan"}) << reset;
    }
    // What else the object holds stays as it was.
    ASSERT_EQ(server.call("DELETE", "/alldata").status, 200);
    dorvikdb::SecurityDocument security;
    security.admins = {{"mudur"}, {"yonetici"}};
    security.members = {{"garson"}, {"kasa"}};
    // Written after the deletion and before the PUT, because the restore works on this object
    // between the probe's 404 and the forwarded PUT.
    ASSERT_TRUE(run(server.database.put_security(security)));
    ASSERT_EQ(server.call("PUT", "/alldata").status, 201);
    // The role is expected behind the ones already there, "yonetici" and then "tezgaro:lan"; the
    // comparison covers names and members too.
    security.admins.roles.emplace_back("tezgaro:lan");
    EXPECT_EQ(security_of(server), security);
}

// Fails only the writing of the security object and leaves the other calls to the wrapped adapter.
// The failure is an error value, not an exception, which is what the gate tests for after the
// restore.
class FailingSecurityWrites final : public dorvikdb::testing::ForwardingAdapter {
public:
    using ForwardingAdapter::ForwardingAdapter;
    dorvikdb::DbResult<void> put_security(dorvikdb::SecurityDocument) override {
        co_return std::unexpected(dorvikdb::DbError::io("disk full"));
    }
};

TEST(WriteGate, AFailedRoleRestoreRefusesTheCreationAndSaysWhy) {
    GatedServer server(std::make_shared<FailingSecurityWrites>(dorvikdb::testing::memory_adapter()));
    // Without the deletion the probe would answer 200 and the restore would be skipped.
    ASSERT_EQ(server.call("DELETE", "/alldata").status, 200);
    std::vector<std::string> lines;
    // The sink refers to the local vector, so the previous sink goes back right after the call.
    auto previous =
        common::set_log_sink([&lines](common::LogLevel, std::string_view line) { lines.emplace_back(line); });
    server.seen.clear();
    const Reply reply = server.call("PUT", "/alldata");
    common::set_log_sink(previous);

    // The text goes unescaped into the expected JSON below, so it must hold no quote or backslash.
    const std::string error = dorvikdb::DbError::io("disk full").message();
    EXPECT_EQ(reply.status, 500);
    EXPECT_EQ(reply.headers.get("content-type"), "application/json");
    EXPECT_EQ(boost::json::parse(reply.body),
              boost::json::parse(R"({"error":"security_restore_failed","reason":"Güvenlik nesnesi geri yüklenemedi: )" +
                                 error + "\"}"));
    EXPECT_EQ(lines,
              std::vector<std::string>{"[DorvikDB Backend] Sıfırlama sonrası güvenlik nesnesi yazılamadı: " + error});
    ASSERT_EQ(server.seen.size(), 1u) << "only the probe; the PUT is not forwarded";
    // The database is still absent. A repeated PUT therefore gets 404 from its probe and tries the
    // restore again, instead of finding a database that lacks the hub's role.
    EXPECT_EQ(run(server.documents->handle(Request::make("HEAD", "/alldata"), TILL)).status, 404);
    EXPECT_EQ(server.day_lock->available_permits(), ALL);
}

}  // namespace
}  // namespace tezgaro::backend
