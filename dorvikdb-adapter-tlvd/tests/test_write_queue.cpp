// Group commit: document writes that queue together are written with fewer durable commits, and each caller
// gets what it would have had with the writes run one after another in the order they queued, down to the
// stored bytes; callers that go away and crashes lose no acknowledged write.
#include "dorvikdb/adapter_tlvd/adapter.hpp"
#include "bulk_docs.hpp"
#include "fixture.hpp"
#include "frame.hpp"
#include "local.hpp"

#include <common/json.hpp>
#include <common/testing/coroutines.hpp>

#include <tlvd/testing/crash_sim.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_future.hpp>

#include <cerrno>
#include <chrono>
#include <future>
#include <regex>
#include <thread>

namespace dorvikdb {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// A document as a writer sends it: the whole JSON in the body.
Document body_doc(std::string_view json) {
    Document d;
    d.body = *common::json::parse(json, {.max_depth = common::json::UNLIMITED_DEPTH});
    return d;
}

struct Request {
    std::vector<Document> docs;
    BulkDocsOptions options{};
};

std::string show(const BulkResult& result) {
    if (!result) return "error: " + result.error().message();
    std::string out;
    for (const auto& r : result.value()) {
        out += r.id + (r.ok ? " ok " : " ") + r.rev.value_or("-") + " " + std::string(r.error_name().value_or("-")) +
            " " + r.reason.value_or("-") + ";";
    }
    return out;
}

// Every stored table, byte for byte, but for the database's own random id.
std::map<std::string, std::map<std::string, std::string>> stored_state(const TlvdShared& shared) {
    std::map<std::string, std::map<std::string, std::string>> out;
    for (auto name : {DOCS_TABLE, REV_DATA_TABLE, CHANGES_TABLE, ATTACHMENTS_TABLE, LOCAL_DOCS_TABLE, META_TABLE})
        out[std::string(name)] = testing::table_rows(shared, name);
    std::string& meta = out[std::string(META_TABLE)]["meta"];
    meta = std::regex_replace(meta, std::regex(R"("db_uuid":"[^"]*")"), R"("db_uuid":"")");
    return out;
}

class WriteQueueTest : public ::testing::Test {
protected:
    frame::Runner runner{shared_blocking_pool()};
    asio::thread_pool io{4};

    ~WriteQueueTest() override { io.join(); }

    std::shared_ptr<QueuedWrite> queued(Request request) {
        return std::make_shared<QueuedWrite>(std::move(request.docs), request.options, REVS_LIMIT_DEFAULT);
    }

    std::future<BulkResult> spawn(const std::shared_ptr<TlvdShared>& state, std::shared_ptr<QueuedWrite> write) {
        return asio::co_spawn(io, frame::run_grouped(state, runner, std::move(write)), asio::use_future);
    }

    // Queues the requests, in this order, while the writer lock is held (the first caller leads and waits
    // for it), and lets them go together.
    std::vector<BulkResult> write_together(const std::shared_ptr<TlvdShared>& state, std::vector<Request> requests) {
        std::vector<std::future<BulkResult>> done;
        {
            auto held = hold_writer_lock(*state);
            for (auto& request : requests) {
                done.push_back(spawn(state, queued(std::move(request))));
                wait_queued(*state, done.size());
            }
        }
        std::vector<BulkResult> results;
        for (auto& f : done) results.push_back(f.get());
        return results;
    }

    // The same requests, each written alone and awaited before the next.
    std::vector<BulkResult> write_one_by_one(const std::shared_ptr<TlvdShared>& state, std::vector<Request> requests) {
        std::vector<BulkResult> results;
        for (auto& request : requests) results.push_back(spawn(state, queued(std::move(request))).get());
        return results;
    }

    // The writer lock, once the body of an earlier group (which lets it go after answering) is done with it.
    static common::async::MutexGuard hold_writer_lock(TlvdShared& state) {
        for (;;) {
            if (auto held = state.writer_lock.try_lock_guard()) return std::move(*held);
            std::this_thread::sleep_for(100us);
        }
    }

    static void wait_queued(const TlvdShared& state, size_t count) {
        while (state.writes.size() != count) std::this_thread::sleep_for(100us);
    }
};

TEST_F(WriteQueueTest, QueuedWritersShareOneCommitAndKeepTheirOrder) {
    auto sim = tlvd::testing::CrashSimulator::create();
    auto state = testing::open_store(sim->backend());
    ASSERT_TRUE(state);
    auto receiver = state->changes.subscribe();
    std::vector<Request> requests;
    for (int i = 0; i < 8; ++i) {
        const std::string n = std::to_string(i);
        requests.push_back({{body_doc(R"({"_id":"a)" + n + R"("})"), body_doc(R"({"_id":"b)" + n + R"("})")}});
    }
    const uint64_t syncs_before = sim->syncs();
    auto results = write_together(state, std::move(requests));
    EXPECT_EQ(state->writes.transactions(), 1u);
    const uint64_t syncs = sim->syncs() - syncs_before;
    EXPECT_GE(syncs, 1u);

    // The syncs of one lone write, for comparison: the eight together cost no more than it.
    auto alone = write_one_by_one(state, {Request{{body_doc(R"({"_id":"lone"})")}}});
    ASSERT_TRUE(alone[0]);
    EXPECT_LE(syncs, sim->syncs() - syncs_before - syncs);

    ASSERT_EQ(results.size(), 8u);
    for (size_t i = 0; i < results.size(); ++i) {
        ASSERT_TRUE(results[i]) << results[i].error().message();
        ASSERT_EQ(results[i]->size(), 2u);
        EXPECT_EQ((*results[i])[0].id, "a" + std::to_string(i));
        EXPECT_TRUE((*results[i])[0].ok && (*results[i])[1].ok);
    }
    // Sequence numbers and change events follow the order in which the writers queued.
    for (uint64_t seq = 1; seq <= 16; ++seq) {
        auto event = receiver.try_recv();
        ASSERT_TRUE(event) << seq;
        EXPECT_EQ(event->seq, seq);
        EXPECT_EQ(event->id, std::string(seq % 2 ? "a" : "b") + std::to_string((seq - 1) / 2));
    }
}

// A request without documents changes nothing, so it writes nothing and waits on no sync.
TEST_F(WriteQueueTest, EmptyRequestCommitsNothing) {
    auto sim = tlvd::testing::CrashSimulator::create();
    auto state = testing::open_store(sim->backend());
    ASSERT_TRUE(state);
    const auto before = stored_state(*state);
    const uint64_t syncs_before = sim->syncs();
    BulkResult result = spawn(state, queued({})).get();
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->empty());
    EXPECT_EQ(sim->syncs(), syncs_before);
    EXPECT_EQ(stored_state(*state), before);
}

// Writing nothing is no reason to hide that the store can no longer write.
TEST_F(WriteQueueTest, EmptyRequestToAStoreClosedByAFailedCommitAnswersItsError) {
    auto plan = std::make_shared<tlvd::testing::FaultPlan>();
    auto state = testing::open_store(
        std::make_unique<tlvd::testing::FaultBackend>(std::make_unique<tlvd::testing::MemBackend>(), plan));
    ASSERT_TRUE(state);
    plan->fail_nth(tlvd::testing::CallKind::Sync, plan->calls(tlvd::testing::CallKind::Sync) + 1, EIO, true);
    ASSERT_FALSE(spawn(state, queued({{testing::doc("a")}})).get());
    BulkResult closed = spawn(state, queued({{testing::doc("b")}})).get();
    BulkResult empty = spawn(state, queued({})).get();
    ASSERT_FALSE(closed);
    ASSERT_FALSE(empty);
    EXPECT_EQ(empty.error().message(), closed.error().message());
}

// Document writers on many threads, with other writers (which take the writer lock the usual way) among them.
TEST_F(WriteQueueTest, ManyFreeRunningWritersAreEachWrittenOnce) {
    auto state = testing::memory_store();
    ASSERT_TRUE(state);
    constexpr int WRITERS = 16;
    constexpr int EACH = 20;
    std::vector<std::thread> writers;
    std::atomic<int> failed{0};
    for (int w = 0; w < WRITERS; ++w) {
        writers.emplace_back([&, w] {
            for (int i = 0; i < EACH; ++i) {
                const std::string id = "w" + std::to_string(w) + "-" + std::to_string(i);
                auto result = spawn(state, queued({{testing::doc(id)}})).get();
                if (!result || !result->at(0).ok || result->at(0).id != id) failed.fetch_add(1);
                if (i % 5 != 0) continue;
                frame::Body<void> local = [id](TlvdShared& s) {
                    return ops::put_local_body(s, id, boost::json::object{{"i", 1}});
                };
                auto put =
                    asio::co_spawn(io, frame::run_locked<void>(state, runner, std::move(local)), asio::use_future);
                if (!put.get()) failed.fetch_add(1);
            }
        });
    }
    for (auto& t : writers) t.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(testing::table_rows(*state, DOCS_TABLE).size(), static_cast<size_t>(WRITERS * EACH));
    EXPECT_EQ(testing::table_rows(*state, CHANGES_TABLE).size(), static_cast<size_t>(WRITERS * EACH));
    EXPECT_EQ(testing::meta_of(*state).update_seq, static_cast<uint64_t>(WRITERS * EACH));
    EXPECT_EQ(testing::table_rows(*state, LOCAL_DOCS_TABLE).size(), static_cast<size_t>(WRITERS * EACH / 5));
    EXPECT_EQ(state->writes.size(), 0u);
    auto free_again = hold_writer_lock(*state);
}

// Seeds a store with two documents; answers their revisions (the same on every store: revisions are hashes).
std::pair<std::string, std::string> seed(TlvdShared& state) {
    auto seeded = testing::write_batch(state, {testing::doc("seed"), testing::doc("seed2")});
    EXPECT_TRUE(seeded);
    return {*(*seeded)[0].rev, *(*seeded)[1].rev};
}

std::vector<Request> mixed_requests(const std::string& seed_rev, const std::string& seed2_rev) {
    std::vector<Request> r;
    r.push_back({{body_doc(R"({"_id":"x1"})"), body_doc(R"({"_id":"x2","v":1})")}});
    r.push_back({{body_doc(R"({"_id":"seed","_rev":")" + seed_rev + R"(","v":2})")}});
    r.push_back({{body_doc(R"({"_id":"seed2","_rev":"1-0000","v":3})"), body_doc(R"({"_id":"_local/l1","v":4})")}});
    r.push_back({{body_doc(R"({"_id":"x1","again":true})")}});  // names x1 too: left for a later group
    r.push_back({{body_doc(R"({"_id":"x5","_bad":1})"), body_doc(R"({"_id":"x6"})")}});
    Request replicated{{}, {.new_edits = false}};
    Document peer;
    peer.id = "r1";
    peer.rev = *parse_rev("3-abc");
    peer.body = *common::json::parse(R"({"_revisions":{"start":3,"ids":["abc","def"]}})");
    replicated.docs.push_back(std::move(peer));
    r.push_back(std::move(replicated));
    r.push_back({{body_doc(R"({"_id":"x7"})"), body_doc(R"({"_id":"x7","dup":1})")}});
    r.push_back({{body_doc(R"({"_id":"seed2","_rev":")" + seed2_rev + R"(","_deleted":true})")}});
    r.push_back({{}});
    return r;
}

TEST_F(WriteQueueTest, GroupedWritesAnswerAndStoreExactlyWhatOneAfterAnotherWould) {
    auto grouped = testing::memory_store();
    auto sequential = testing::memory_store();
    ASSERT_TRUE(grouped && sequential);
    const auto [seed_rev, seed2_rev] = seed(*grouped);
    ASSERT_EQ(seed(*sequential), std::make_pair(seed_rev, seed2_rev));

    auto together = write_together(grouped, mixed_requests(seed_rev, seed2_rev));
    auto one_by_one = write_one_by_one(sequential, mixed_requests(seed_rev, seed2_rev));
    ASSERT_EQ(together.size(), one_by_one.size());
    for (size_t i = 0; i < together.size(); ++i) EXPECT_EQ(show(together[i]), show(one_by_one[i])) << i;
    // Conflicts and refusals are among them.
    EXPECT_NE(show(together[2]).find("conflict"), std::string::npos);
    EXPECT_NE(show(together[3]).find("conflict"), std::string::npos);
    EXPECT_NE(show(together[4]).find("bad_request"), std::string::npos);
    EXPECT_EQ(stored_state(*grouped), stored_state(*sequential));
    // Split where a request names an id of the group, or has other options: fewer transactions, not one.
    EXPECT_EQ(one_by_one.size(), sequential->writes.transactions());
    EXPECT_GT(grouped->writes.transactions(), 1u);
    EXPECT_LT(grouped->writes.transactions(), one_by_one.size());
}

// A request joins a group only if it names none of the ids the group names, whichever member named it first.
TEST_F(WriteQueueTest, AGroupEndsAtTheFirstRequestNamingAnIdItHolds) {
    const auto request = [](std::string_view id) {
        Request out;
        out.docs.push_back(body_doc(R"({"_id":")" + std::string(id) + R"("})"));
        return out;
    };
    struct Case {
        std::vector<std::string_view> ids;  // one request each, queued in this order
        uint64_t transactions;
    };
    for (const Case& c :
         {Case{{"x", "y", "z"}, 1}, Case{{"x", "y", "x"}, 2}, Case{{"x", "y", "y"}, 2}, Case{{"x", "x", "x"}, 3}}) {
        auto state = testing::memory_store();
        ASSERT_TRUE(state);
        std::vector<Request> requests;
        for (const auto id : c.ids) requests.push_back(request(id));
        const auto results = write_together(state, std::move(requests));
        for (const auto& result : results) ASSERT_TRUE(result.has_value());
        EXPECT_EQ(state->writes.transactions(), c.transactions) << c.ids.size() << " " << c.ids.back();
    }
}

// A document record the store holds but that cannot be read: a write naming it fails as a whole.
void break_record(TlvdShared& state, std::string_view id) {
    auto txn = state.db.begin_write();
    ASSERT_TRUE(txn);
    {
        auto docs = open_write_str(*txn, DOCS_TABLE);
        ASSERT_TRUE(docs);
        ASSERT_TRUE(docs->insert(tlvd::Key(id), std::string_view("not a record")));
    }
    ASSERT_TRUE(txn->commit());
}

// Two stores alike, each holding the unreadable record "broken".
std::pair<std::shared_ptr<TlvdShared>, std::shared_ptr<TlvdShared>> stores_with_a_broken_record() {
    auto grouped = testing::memory_store();
    auto sequential = testing::memory_store();
    if (!grouped || !sequential) return {};
    break_record(*grouped, "broken");
    break_record(*sequential, "broken");
    return {grouped, sequential};
}

TEST_F(WriteQueueTest, ARequestThatFailsAsAWholeFailsAloneAndTheOthersAreWritten) {
    auto [grouped, sequential] = stores_with_a_broken_record();
    ASSERT_TRUE(grouped && sequential);
    auto requests = [] {
        std::vector<Request> r;
        r.push_back({{body_doc(R"({"_id":"before"})")}});
        r.push_back({{body_doc(R"({"_id":"fine"})"), body_doc(R"({"_id":"broken","v":1})")}});
        r.push_back({{body_doc(R"({"_id":"after"})")}});
        return r;
    };
    auto together = write_together(grouped, requests());
    auto one_by_one = write_one_by_one(sequential, requests());
    ASSERT_TRUE(together[0] && together[2]);
    ASSERT_FALSE(together[1]);
    for (size_t i = 0; i < together.size(); ++i) EXPECT_EQ(show(together[i]), show(one_by_one[i])) << i;
    EXPECT_EQ(stored_state(*grouped), stored_state(*sequential));
    EXPECT_EQ(grouped->writes.transactions(), 1u + 3u);  // the group, then each alone
}

// The members are written again alone from the documents the failed group read: a document refused there is
// refused again (never written from what the first reading left of it), and one without an id is written once.
TEST_F(WriteQueueTest, AGroupWrittenAgainAfterAFailureRefusesAndWritesTheSameDocuments) {
    auto [grouped, sequential] = stores_with_a_broken_record();
    ASSERT_TRUE(grouped && sequential);
    auto requests = [] {
        std::vector<Request> r;
        r.push_back({{body_doc(R"({"_id":"refused","_zzz":1})"), body_doc(R"({"_id":"kept","v":0})")}});
        r.push_back({{body_doc(R"({"_id":"broken","v":1})")}});
        r.push_back({{body_doc(R"({"_id":"after","_attachments":{"a.txt":{"data":"aGk=","content_type":"t/p"}}})")}});
        return r;
    };
    auto together = write_together(grouped, requests());
    auto one_by_one = write_one_by_one(sequential, requests());
    for (size_t i = 0; i < together.size(); ++i) EXPECT_EQ(show(together[i]), show(one_by_one[i])) << i;
    EXPECT_NE(show(together[0]).find("Bad special document member: _zzz"), std::string::npos) << show(together[0]);
    EXPECT_EQ(stored_state(*grouped), stored_state(*sequential)) << "the attachment's data was lost with the group";
    EXPECT_EQ(grouped->writes.transactions(), 1u + 3u);

    Request idless{{body_doc(R"({"v":2})")}};
    Request failing{{body_doc(R"({"_id":"broken","v":3})")}};
    std::vector<Request> pair;
    pair.push_back(std::move(idless));
    pair.push_back(std::move(failing));
    auto written = write_together(grouped, std::move(pair));
    ASSERT_TRUE(written[0]) << show(written[0]);
    ASSERT_EQ(written[0]->size(), 1u);
    EXPECT_TRUE(written[0]->front().ok);
    EXPECT_EQ(testing::table_rows(*grouped, DOCS_TABLE).size(), testing::table_rows(*sequential, DOCS_TABLE).size() + 1)
        << "the document without an id was written once";
}

// A peer's document as it arrives: its special members read leniently, the others left in the body.
Document peer_doc(std::string_view json) {
    auto doc = Document::from_json(*common::json::parse(json));
    EXPECT_TRUE(doc) << json;
    return doc ? std::move(*doc) : Document{};
}

bool same_doc(const Document& a, const Document& b) {
    return a.id == b.id && a.rev == b.rev && a.body == b.body && a.attachments == b.attachments &&
        a.deleted == b.deleted;
}

// A grouped write reads its documents where they are, to write them again alone should the group fail: what it
// stores and answers is what the same documents taken give, and the documents are left as they came. Each
// request is written twice, the second time over what the first stored.
TEST_F(WriteQueueTest, AKeptDocumentIsWrittenAsTheSameDocumentTakenAndLeftAsItWas) {
    const std::string hi_digest = attachment_digest("hi");
    const std::string hash = "ABCDEF0123456789ABCDEF0123456789";  // stored in lower case
    const struct {
        const char* name;
        bool new_edits;
        std::vector<std::string> docs;
    } cases[] = {
        {"revisions",
         false,
         {R"({"_id":"r1","_rev":"3-)" + hash + R"(","_revisions":{"start":3,"ids":[")" + hash + R"(","b","a"]},"v":1})",
          R"({"_id":"r2","_rev":"2-c","_revisions":{"start":"2","ids":[]}})", R"({"_id":"r3","_rev":"1-d"})",
          R"({"_id":"_local/skipped","_rev":"1-e","v":2})"}},
        {"inline data and stubs",
         false,
         {R"({"_id":"a1","_rev":"1-a","_attachments":{"hi.txt":{"content_type":"text/plain","data":"aGk="}}})",
          R"({"_id":"a2","_rev":"1-b","_attachments":{"same.txt":{"stub":true,"digest":")" + hi_digest +
              R"(","length":2}}})",
          R"({"_id":"a3","_rev":"1-c","_attachments":{"gone.txt":{"stub":true,"digest":"md5-none","length":1}}})"}},
        {"ignored specials",
         false,
         {R"({"_id":"s1","_rev":"1-a","zeta":1,"_conflicts":["1-b"],"alpha":{"_conflicts":"nested, kept"},)"
          R"("_revs_info":[],"_local_seq":4,"_deleted_conflicts":[],"_other":true,"mid":null})",
          R"({"_id":"s2","_rev":"1-b","_local_seq":1})"}},
        {"local documents",
         true,
         {R"({"_id":"_local/l1","v":1,"_attachments":{"x":{"data":"aGk="}}})", R"({"_id":"_local/l2","_deleted":true})",
          R"({"_id":"_local/l3","_rev":"1-2"})", R"({"_id":"_local/l4","_rev":"0-1","v":2})", R"({"_id":"_local/"})"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto docs = [&] {
            std::vector<Document> out;
            for (const auto& json : c.docs) out.push_back(c.new_edits ? body_doc(json) : peer_doc(json));
            return out;
        };
        auto taken_store = testing::memory_store();
        auto kept_store = testing::memory_store();
        ASSERT_TRUE(taken_store && kept_store);
        QueuedWrite kept(docs(), {.new_edits = c.new_edits}, REVS_LIMIT_DEFAULT);
        const std::vector<Document> as_queued = kept.docs;
        for (int round = 0; round < 2; ++round) {
            SCOPED_TRACE(round);
            QueuedWrite taken(docs(), {.new_edits = c.new_edits}, REVS_LIMIT_DEFAULT);
            auto from_taken = ops::bulk_docs_group_body(*taken_store, {&taken}, ops::DocUse::taken);
            auto from_kept = ops::bulk_docs_group_body(*kept_store, {&kept}, ops::DocUse::kept);
            ASSERT_TRUE(from_taken && from_kept);
            EXPECT_EQ(show(BulkResult(from_kept->front())), show(BulkResult(from_taken->front())));
            EXPECT_EQ(stored_state(*kept_store), stored_state(*taken_store));
            ASSERT_EQ(kept.docs.size(), as_queued.size());
            for (size_t i = 0; i < as_queued.size(); ++i)
                EXPECT_TRUE(same_doc(kept.docs[i], as_queued[i])) << as_queued[i].id << " was changed by its write";
        }
    }
}

TEST_F(WriteQueueTest, AFailedGroupCommitAnswersEachWhatItWouldHaveMetAlone) {
    for (auto kind : {tlvd::testing::CallKind::Write, tlvd::testing::CallKind::Sync}) {
        auto failing_store = [kind] {
            auto plan = std::make_shared<tlvd::testing::FaultPlan>();
            auto state = testing::open_store(
                std::make_unique<tlvd::testing::FaultBackend>(std::make_unique<tlvd::testing::MemBackend>(), plan));
            plan->fail_nth(kind, plan->calls(kind) + 1, EIO, true);
            return std::make_pair(state, plan);
        };
        auto requests = [] {
            std::vector<Request> r;
            for (const char* id : {"a", "b", "c"}) r.push_back({{testing::doc(id)}});
            return r;
        };
        auto [grouped, grouped_plan] = failing_store();
        auto [sequential, sequential_plan] = failing_store();
        ASSERT_TRUE(grouped && sequential);
        auto together = write_together(grouped, requests());
        auto one_by_one = write_one_by_one(sequential, requests());
        for (size_t i = 0; i < together.size(); ++i) {
            ASSERT_FALSE(together[i]);
            EXPECT_EQ(show(together[i]), show(one_by_one[i])) << i;
        }
        EXPECT_NE(show(together[0]), show(together[1]));  // the failure itself, then the closed store
    }
}

// Runs one write on a strand of its own so that the test can cancel its wait.
struct Cancellable {
    std::shared_ptr<QueuedWrite> write;
    asio::strand<asio::thread_pool::executor_type> strand;
    asio::cancellation_signal signal;
    std::future<BulkResult> done;

    void cancel() {
        std::promise<void> emitted;
        asio::post(strand, [&] {
            signal.emit(asio::cancellation_type::all);
            emitted.set_value();
        });
        emitted.get_future().wait();
    }
};

bool gave_up(std::future<BulkResult>& done) {
    try {
        (void)done.get();
        return false;
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    }
}

TEST_F(WriteQueueTest, ACallerThatGoesAwayBeforeItsGroupIsTakenIsNeverWritten) {
    auto state = testing::memory_store();
    ASSERT_TRUE(state);
    auto held = state->writer_lock.try_lock_guard();
    Cancellable leaving{queued({{body_doc(R"({"_id":"left"})")}}), asio::make_strand(io), {}, {}};
    leaving.done = asio::co_spawn(leaving.strand, frame::run_grouped(state, runner, leaving.write),
                                  asio::bind_cancellation_slot(leaving.signal.slot(), asio::use_future));
    wait_queued(*state, 1);
    auto staying = spawn(state, queued({{body_doc(R"({"_id":"stayed"})")}}));
    wait_queued(*state, 2);
    leaving.cancel();
    EXPECT_TRUE(gave_up(leaving.done));
    EXPECT_FALSE(state->writes.queued(*leaving.write));
    held.reset();
    ASSERT_TRUE(staying.get());
    const auto docs = testing::table_rows(*state, DOCS_TABLE);
    EXPECT_EQ(docs.count("left"), 0u);
    EXPECT_EQ(docs.count("stayed"), 1u);
}

TEST_F(WriteQueueTest, ACallerThatGoesAwayMidGroupIsWrittenOnceAndTheOthersAreAnswered) {
    auto state = testing::memory_store();
    ASSERT_TRUE(state);
    // A write transaction held here keeps the group's body waiting at the store once it has been taken.
    auto blocker = state->db.begin_write();
    ASSERT_TRUE(blocker);
    std::vector<std::future<BulkResult>> others;
    Cancellable leader{queued({{body_doc(R"({"_id":"leader"})")}}), asio::make_strand(io), {}, {}};
    std::shared_ptr<QueuedWrite> member = queued({{body_doc(R"({"_id":"member"})")}});
    {
        auto held = state->writer_lock.try_lock_guard();
        leader.done = asio::co_spawn(leader.strand, frame::run_grouped(state, runner, leader.write),
                                     asio::bind_cancellation_slot(leader.signal.slot(), asio::use_future));
        wait_queued(*state, 1);
        others.push_back(spawn(state, member));
        wait_queued(*state, 2);
        others.push_back(spawn(state, queued({{body_doc(R"({"_id":"last"})")}})));
        wait_queued(*state, 3);
    }
    while (state->writes.queued(*member)) std::this_thread::sleep_for(100us);
    leader.cancel();
    EXPECT_TRUE(gave_up(leader.done));
    // The group's body holds the writer lock and the lead, whoever waits for it.
    EXPECT_TRUE(state->writer_lock.is_locked());
    ASSERT_TRUE(blocker->abort());
    for (auto& f : others) ASSERT_TRUE(f.get());
    while (state->writer_lock.is_locked()) std::this_thread::sleep_for(100us);
    EXPECT_EQ(state->writes.transactions(), 1u);
    const auto docs = testing::table_rows(*state, DOCS_TABLE);
    EXPECT_EQ(docs.size(), 3u);
    EXPECT_EQ(docs.count("leader"), 1u);
    EXPECT_EQ(testing::table_rows(*state, CHANGES_TABLE).size(), 3u);
}

// Rounds of grouped writers over a store that dies at the n-th mutating call: after any cut, in any crash
// mode, every write that was answered with success is in the reopened file.
TEST_F(WriteQueueTest, EveryAcknowledgedGroupedWriteSurvivesACrash) {
    constexpr int ROUNDS = 3;
    constexpr int WRITERS = 4;
    auto write_rounds = [&](const std::shared_ptr<TlvdShared>& state) {
        std::vector<std::string> acked;
        for (int round = 0; round < ROUNDS; ++round) {
            std::vector<Request> requests;
            for (int w = 0; w < WRITERS; ++w) {
                requests.push_back({{body_doc(R"({"_id":"r)" + std::to_string(round) + "w" + std::to_string(w) +
                                              R"(","round":)" + std::to_string(round) + "}")}});
            }
            auto results = write_together(state, std::move(requests));
            for (auto& r : results) {
                if (r && r->at(0).ok) acked.push_back(r->at(0).id);
            }
        }
        return acked;
    };
    uint64_t total = 0;
    {
        auto sim = tlvd::testing::CrashSimulator::create();
        auto state = testing::open_store(sim->backend());
        ASSERT_TRUE(state);
        const uint64_t before = sim->mutating_calls();
        ASSERT_EQ(write_rounds(state).size(), static_cast<size_t>(ROUNDS * WRITERS));
        total = sim->mutating_calls() - before;
    }
    int checked = 0;
    for (uint64_t cut = 1; cut <= total; ++cut) {
        auto sim = tlvd::testing::CrashSimulator::create();
        std::vector<std::string> acked;
        {
            auto db = tlvd::KvDatabase::open_with_backend(sim->backend(), true, testing::small_store());
            if (!db || !testing::set_up_new_file(*db)) continue;  // the cut fell in the new file's layout
            sim->cut_at(sim->mutating_calls() + cut);
            auto state = std::make_shared<TlvdShared>(std::move(*db), "crash", "fp");
            acked = write_rounds(state);
        }
        for (auto mode : {tlvd::testing::CrashMode::DropUnsynced, tlvd::testing::CrashMode::KeepUnsynced,
                          tlvd::testing::CrashMode::Reorder, tlvd::testing::CrashMode::Tear512}) {
            auto image = sim->crash_image(mode, cut);
            auto db = tlvd::KvDatabase::open_with_backend(std::make_unique<tlvd::testing::MemBackend>(std::move(image)),
                                                          true, testing::small_store());
            ASSERT_TRUE(db) << "cut " << cut << " " << tlvd::testing::to_string(mode) << ": " << db.error().to_string();
            TlvdShared reopened(std::move(*db), "crash", "fp");
            const auto docs = testing::table_rows(reopened, DOCS_TABLE);
            for (const auto& id : acked) {
                EXPECT_EQ(docs.count(id), 1u) << id << " lost, cut " << cut << " " << tlvd::testing::to_string(mode);
            }
            EXPECT_EQ(testing::table_rows(reopened, CHANGES_TABLE).size(), docs.size());
            EXPECT_EQ(testing::meta_of(reopened).doc_count, docs.size());
            ++checked;
        }
    }
    EXPECT_GT(checked, 0);
}

}  // namespace
}  // namespace dorvikdb
