// The cycle, the per-call task and the acknowledgement on the real guarded store, the gateway client talking to
// a loopback stub that scripts the gateway's answers.
#include "primary_workers/band_bridge/band_bridge.hpp"
#include "primary_workers/worker_loops.hpp"

#include "testing/workers_testing.hpp"

#include <common/json.hpp>
#include <common/testing/coroutines.hpp>
#include <common/testing/http_stub.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <mutex>

namespace tezgaro::primary_workers::band_bridge {
namespace {

using namespace std::chrono_literals;
using common::testing::StubReply;
using common::testing::StubRequest;
using common::testing::StubServer;

// The gateway's answers in order; the last one repeats.
struct Script {
    std::mutex m;
    std::deque<StubReply> replies;
    // Needs at least one reply in the queue. With answers A and B the calls get A, B, B and so on,
    // because the last one is never popped.
    StubReply next() {
        std::lock_guard lk(m);
        StubReply r = replies.front();
        if (replies.size() > 1) replies.pop_front();
        return r;
    }
};

StubReply answer(std::string body, uint16_t status = 200) {
    return StubReply{.status = status, .body = std::move(body)};
}

// The members build on one another in the order they are declared: the stub needs the script, the
// environment needs the stub's url, and the worker needs the context and the environment. Moving
// one above what it uses would read a member that is not yet built.
struct Bed {
    tezgaro::testing::Alldata alldata;
    tezgaro::testing::LogCapture log;
    std::shared_ptr<Script> script = std::make_shared<Script>();
    StubServer stub{[s = script](const StubRequest&) { return s->next(); }};
    // Shared with the client's lookup below, so a test that changes this map changes what the next
    // call finds.
    std::shared_ptr<std::map<std::string, std::string>> env = std::make_shared<std::map<std::string, std::string>>(
        std::map<std::string, std::string>{{"TEZGARO_BAND_URL", stub.url()}, {"TEZGARO_BAND_TOKEN", "t"}});
    WorkerContext context = WorkerContext::make(alldata.database, "T1", "ORG1", "till-1", alldata.runtime());
    // With no band state, the environment map is the one place a gateway can come from.
    BandBridge worker{context,
                      std::make_shared<BandGatewayClient>(
                          alldata.io.get_executor(), nullptr,
                          BandGatewayClientOptions{.environment = [e = env](std::string_view name) {
                              const auto it = e->find(std::string(name));
                              return it == e->end() ? std::nullopt : std::optional<std::string>(it->second);
                          }})};
    CallTaskSet calls{alldata.io.get_executor()};

    // The script is filled here, before any test can make the stub ask it for a reply. The default
    // is a gateway that accepts every call.
    explicit Bed(std::vector<StubReply> replies = {answer(R"({"ok":true,"result":"accepted","accepted_by":"b1"})")}) {
        script->replies.assign(replies.begin(), replies.end());
        alldata.open_day();
    }

    // The default creation time is the time the bed's clock starts at, so a call is 0 ms old until
    // a test advances the clock.
    void call(std::string_view id, std::string_view created_at = "2024-05-01T08:00:00.000Z",
              std::string_view check = "") {
        alldata.write(fmt::format(R"({{"_id":"{}","db_name":"menu_staff_notifications","kind":"WAITER_CALL",)"
                                  R"("status":"OPEN","createdAt":"{}"{}}})",
                                  id, created_at, check.empty() ? "" : fmt::format(R"(,"checkId":"{}")", check)));
    }
    // Runs `work` on the bed's io_context until it ends, real time passing for the stub's replies.
    void drive(boost::asio::awaitable<void> work) {
        bool done = false;
        boost::asio::co_spawn(alldata.io, std::move(work), [&](std::exception_ptr e) {
            // Set before the rethrow, which leaves through run_for and fails the test with the
            // work's own exception.
            done = true;
            if (e) std::rethrow_exception(e);
        });
        while (!done) {
            // An io_context that has run out of work stays stopped, and run_for would return at
            // once without this restart.
            alldata.io.restart();
            alldata.io.run_for(5ms);
        }
    }
    // One cycle, then every task it started booked as the loop books it.
    void cycle(bool wait_for_calls = true) {
        // The bed and the flag are passed as parameters because a coroutine keeps its parameters
        // in its own frame, while captures would stay in the lambda object.
        drive([](Bed& b, bool wait) -> boost::asio::awaitable<void> {
            co_await b.worker.forward_calls(b.calls);
            // Each wake-up may find several finished tasks, so all that are ready are booked
            // before the next wait. Without `wait` the started tasks are left running in `calls`.
            while (wait && !b.calls.empty()) {
                co_await b.calls.async_wait_ready(boost::asio::use_awaitable);
                while (auto end = b.calls.try_take()) apply_call_end(b.worker, *end);
            }
        }(*this, wait_for_calls));
    }
    // The ids in the order the stub recorded the requests; a repeated id shows that the same call
    // was sent again.
    std::vector<std::string> call_ids() const {
        std::vector<std::string> out;
        for (const auto& r : stub.requests()) {
            const auto body = common::json::parse(r.body).value();
            out.push_back(std::string(body.at("call_id").as_string()));
        }
        return out;
    }
    boost::json::object doc(std::string_view id) {
        auto got = common::testing::run(alldata.database.get(id));
        EXPECT_TRUE(got) << id;
        return got ? got->body.as_object() : boost::json::object();
    }
    // Runs the acknowledgement by itself, without the worker, so the worker's books stay as they
    // were. No outcome within the ten seconds fails the check and reads as Failed.
    AckOutcome ack(std::string id) {
        std::optional<AckOutcome> out;
        boost::asio::co_spawn(alldata.io, write_ack(context, std::move(id)),
                              [&](std::exception_ptr, AckOutcome o) { out = o; });
        alldata.run_for(10s);
        EXPECT_TRUE(out);
        return out.value_or(AckOutcome::Failed);
    }
    size_t lines_with(std::string_view part) const {
        size_t n = 0;
        // A line counts once however often it holds the text, as the comparison adds 0 or 1.
        for (const auto& l : log.lines()) n += l.find(part) != std::string::npos;
        return n;
    }
};

// Three answers serve four cycles: two refusals, each followed by a new suffix, then the
// acceptance. The fourth cycle sends nothing, which is why three ids are expected and not four.
TEST(BandBridge, ARefusedCallGoesOutUnderANewIdUntilItIsAccepted) {
    Bed bed({answer(R"({"ok":false,"error":"bağlı bant yok\nsahte satır"})"), answer(R"({"ok":false,"result":null})"),
             answer(R"({"ok":true,"result":"accepted","accepted_by":"b1","error":null})")});
    bed.call("w1");
    for (int i = 0; i < 4; ++i) bed.cycle();
    EXPECT_EQ(bed.call_ids(), (std::vector<std::string>{"w1", "w1#r1", "w1#r2"}));
    const auto doc = bed.doc("w1");
    ASSERT_TRUE(doc.contains("acknowledgedAt"));
    // Both fields must carry the same time, written in one form: "2024-05-01T08:00:00.000Z" is 24
    // characters long.
    EXPECT_EQ(doc.at("acknowledgedAt"), doc.at("updatedAt"));
    EXPECT_EQ(doc.at("acknowledgedAt").as_string().size(), 24u);
    // The acknowledgement adds its times but does not close the call.
    EXPECT_EQ(doc.at("status"), "OPEN");
    EXPECT_TRUE(bed.worker.call_attempts.empty());
    EXPECT_TRUE(bed.worker.forwarded.contains("w1"));
    EXPECT_EQ(bed.log.count("[PrimaryWorkers::BandBridge] Bileklik çağrısı başarısız (w1): bağlı bant yok\\nsahte satır"),
              1u)
        << "the gateway's text cannot start a line of its own";
    // The second refusal carries no error text, so the log line falls back to a fixed one.
    EXPECT_EQ(bed.log.count("[PrimaryWorkers::BandBridge] Bileklik çağrısı başarısız (w1): bilinmeyen hata"), 1u);
    // The call names no check, hence the label "?"; timeout_sec is left out altogether and not
    // sent as null.
    EXPECT_EQ(bed.stub.requests()[0].body, R"({"table":"?","call_id":"w1"})");
}

// An HTTP failure is no refusal, so the id gets no suffix. The steps add up to ages of 0, 45000,
// 90000 and 90001 ms: the first three send, and the fourth is past the limit.
TEST(BandBridge, AFailingGatewayGetsTheSameIdEveryCycleUntilTheCallIs90SecondsOld) {
    Bed bed({answer("bakımda", 503)});
    bed.call("w1");
    for (auto step : {0ms, 45000ms, 45000ms, 1ms}) {
        bed.alldata.clock.advance(step);
        bed.cycle();
    }
    EXPECT_EQ(bed.call_ids(), (std::vector<std::string>{"w1", "w1", "w1"}));
    // The fourth cycle put the call here for its age; the gateway never accepted it.
    EXPECT_TRUE(bed.worker.forwarded.contains("w1"));
    EXPECT_FALSE(bed.worker.retry_due);
    EXPECT_EQ(bed.log.count("[PrimaryWorkers::BandBridge] Bileklik gateway hatası (w1): bileklik gateway HTTP 503 "
                            "Service Unavailable: bakımda"),
              3u);
}

// A call met while no gateway is configured is booked as forwarded, though nothing was sent and
// its document stays unacknowledged.
TEST(BandBridge, WithoutAGatewayACallIsClosedForTheRun) {
    Bed bed;
    bed.env->clear();
    bed.call("w1");
    bed.cycle();
    EXPECT_TRUE(bed.worker.forwarded.contains("w1"));
    // The worker is the same one, so this shows that the url is looked up at each call and that w1
    // stays closed all the same.
    bed.env->emplace("TEZGARO_BAND_URL", bed.stub.url());
    bed.call("w2");
    bed.cycle();
    EXPECT_EQ(bed.call_ids(), (std::vector<std::string>{"w2"})) << "the gateway's arrival does not revive w1";
    EXPECT_FALSE(bed.doc("w1").contains("acknowledgedAt"));
}

TEST(BandBridge, ACallInFlightIsNotStartedTwice) {
    // A reply that never comes keeps the task in flight for as long as the test needs it.
    Bed bed({StubReply{.hang = true}});
    bed.call("w1");
    bed.cycle(false);
    // The call goes out on the bed's io_context: it runs until the stub holds the request.
    while (bed.stub.requests().empty()) {
        bed.alldata.io.restart();
        bed.alldata.io.run_for(5ms);
    }
    // The document is still open and w1 is not yet booked as forwarded; only the in-flight set can
    // hold back a second task.
    bed.cycle(false);
    EXPECT_EQ(bed.calls.size(), 1u);
    EXPECT_EQ(bed.worker.in_flight, (std::set<std::string>{"w1"}));
    // The hanging call would not end by itself here, so it is cancelled and the cancellation is
    // given time to run before the bed goes away.
    bed.calls.cancel_all();
    bed.alldata.settle();
    EXPECT_EQ(bed.stub.requests().size(), 1u);
}

// The first cycle sends the call and fails to write its acknowledgement, which is then pending
// with a count of 0. Eleven more cycles bring the count to 11, and the twelfth retry gives up.
// That makes 1 + 12 = 13 failed writes in the log.
TEST(BandBridge, AnAcknowledgementFailingTwelveCyclesIsGivenUpOnce) {
    Bed bed;
    bed.call("w1");
    // Every write from here on is refused by the store.
    const auto writes = bed.alldata.adapter->calls(tezgaro::testing::AdapterOp::bulk_docs);
    // Fails the next 39 writes, well above the 13 the test uses up, so that no write gets through
    // by running past the end.
    for (uint64_t k = writes + 1; k < writes + 40; ++k)
        bed.alldata.adapter->fail_call(tezgaro::testing::AdapterOp::bulk_docs, k, dorvikdb::DbError::io("disk dolu"));
    bed.cycle();
    EXPECT_EQ(bed.worker.pending_acks, (std::map<std::string, uint32_t>{{"w1", 0}}));
    EXPECT_TRUE(bed.worker.retry_due);
    for (int i = 0; i < 11; ++i) bed.cycle();
    EXPECT_EQ(bed.worker.pending_acks, (std::map<std::string, uint32_t>{{"w1", 11}}));
    EXPECT_EQ(bed.lines_with("bırakılıyor"), 0u);
    bed.cycle();
    EXPECT_EQ(bed.log.count("[PrimaryWorkers::BandBridge] Çağrı onayı 12 turda yazılamadı, bırakılıyor (w1)."), 1u);
    EXPECT_TRUE(bed.worker.pending_acks.empty());
    EXPECT_FALSE(bed.worker.retry_due);
    // One cycle more shows that giving up is final: no second message, no further write and no new
    // call.
    bed.cycle();
    EXPECT_EQ(bed.lines_with("bırakılıyor"), 1u);
    // Only the write is tried again; the wristbands were rung once.
    EXPECT_EQ(bed.stub.requests().size(), 1u);
    EXPECT_EQ(bed.lines_with("Çağrı onayı yazılamadı (w1): "), 13u);
}

TEST(BandBridge, AReadFailureIsLoggedAndRetried) {
    Bed bed;
    bed.call("w1");
    const auto op = tezgaro::testing::AdapterOp::changes;
    // Calls are numbered from the start of the adapter, so the count so far plus one is the next
    // read, and the one after it succeeds again.
    bed.alldata.adapter->fail_call(op, bed.alldata.adapter->calls(op) + 1, dorvikdb::DbError::io("okunamadı"));
    bed.cycle();
    EXPECT_EQ(
        bed.log.lines(),
        (std::vector<std::string>{"[PrimaryWorkers::BandBridge] Garson çağrıları okunamadı: io error: okunamadı"}));
    // A failed read must ask for another cycle, since no call was started whose end could do so.
    EXPECT_TRUE(bed.worker.retry_due);
    EXPECT_TRUE(bed.stub.requests().empty());
    bed.cycle();
    EXPECT_EQ(bed.call_ids(), (std::vector<std::string>{"w1"}));
}

TEST(BandBridge, TheAcknowledgementWritesOnlyAnOpenUnansweredCall) {
    // Each body is the part of the document that differs; the id and db_name are added in the
    // loop.
    struct Case {
        const char* why;
        std::string body;
        AckOutcome outcome;
    };
    const std::vector<Case> cases = {
        {"open", R"("status":"OPEN")", AckOutcome::Written},
        {"blank acknowledgedAt", R"("status":"OPEN","acknowledgedAt":"  ")", AckOutcome::Written},
        {"numeric acknowledgedAt", R"("status":"OPEN","acknowledgedAt":3)", AckOutcome::Written},
        {"null acknowledgedAt", R"("status":"OPEN","acknowledgedAt":null)", AckOutcome::Written},
        {"acknowledged", R"("status":"OPEN","acknowledgedAt":"2024-05-01T07:00:00.000Z")", AckOutcome::NothingToDo},
        {"closed", R"("status":"CLOSED")", AckOutcome::NothingToDo},
        {"no status", R"("kind":"WAITER_CALL")", AckOutcome::NothingToDo},
    };
    Bed bed;
    int n = 0;
    for (const auto& c : cases) {
        // A new id for each case, from w1 to w7, keeps one case's written acknowledgement from
        // answering the next.
        const std::string id = fmt::format("w{}", ++n);
        bed.alldata.write(fmt::format(R"({{"_id":"{}","db_name":"menu_staff_notifications",{}}})", id, c.body));
        EXPECT_EQ(bed.ack(id), c.outcome) << c.why;
        const auto doc = bed.doc(id);
        if (c.outcome == AckOutcome::Written) {
            EXPECT_EQ(doc.at("acknowledgedAt"), "2024-05-01T08:00:00.000Z") << c.why;
            EXPECT_EQ(doc.at("updatedAt"), "2024-05-01T08:00:00.000Z") << c.why;
        }
    }
    // Checked before the failing cases below, which do log: finding nothing to do is silent.
    EXPECT_TRUE(bed.log.lines().empty());

    EXPECT_EQ(bed.ack("yok"), AckOutcome::Failed);
    EXPECT_EQ(bed.lines_with("[PrimaryWorkers::BandBridge] Çağrı onayı yazılamadı (yok): not found"), 1u);

    // This document has no db_name, unlike those above, and the store refuses the
    // acknowledgement's write for it. The outcome is Failed with the store's reason in the log,
    // and the document is unchanged.
    bed.alldata.write(R"({"_id":"w-gate","status":"OPEN"})");
    EXPECT_EQ(bed.ack("w-gate"), AckOutcome::Failed);
    EXPECT_EQ(bed.lines_with("[PrimaryWorkers::BandBridge] Çağrı onayı yazılamadı (w-gate): forbidden: schema_gate: "),
              1u);
    EXPECT_FALSE(bed.doc("w-gate").contains("acknowledgedAt"));
}

// One acknowledgement makes at most three attempts when the store answers with a conflict. Three
// conflicts use them up and end in a single log line; one conflict is overcome by the second
// attempt.
TEST(BandBridge, ThreeConflictsInARowEndInLineB) {
    Bed bed;
    bed.alldata.write(R"({"_id":"w1","db_name":"menu_staff_notifications","status":"OPEN"})");
    bed.alldata.write(R"({"_id":"w2","db_name":"menu_staff_notifications","status":"OPEN"})");
    // Counts from the writes made so far, so it must be called right before the acknowledgement it
    // is meant for and after the documents are written.
    auto conflicts = [&](int count) {
        const auto writes = bed.alldata.adapter->calls(tezgaro::testing::AdapterOp::bulk_docs);
        for (int k = 1; k <= count; ++k)
            bed.alldata.adapter->fail_call(tezgaro::testing::AdapterOp::bulk_docs, writes + k,
                                           dorvikdb::DbError::conflict());
    };
    conflicts(3);
    EXPECT_EQ(bed.ack("w1"), AckOutcome::Failed);
    EXPECT_EQ(bed.log.lines(),
              (std::vector<std::string>{"[PrimaryWorkers::BandBridge] Çağrı onayı 3 denemede de 409 "
                                        "çakışmasıyla yazılamadı (w1); sonraki turda yinelenecek."}));
    EXPECT_FALSE(bed.doc("w1").contains("acknowledgedAt"));

    conflicts(1);
    EXPECT_EQ(bed.ack("w2"), AckOutcome::Written);
    // Both times come from the attempt that succeeded, not from the first one, and a conflict that
    // was overcome adds no log line.
    EXPECT_EQ(bed.doc("w2").at("acknowledgedAt"), bed.doc("w2").at("updatedAt"));
    EXPECT_NE(bed.doc("w2").at("acknowledgedAt"), "2024-05-01T08:00:00.000Z") << "the time of the second attempt";
    EXPECT_EQ(bed.log.lines().size(), 1u);
}

}  // namespace
}  // namespace tezgaro::primary_workers::band_bridge
