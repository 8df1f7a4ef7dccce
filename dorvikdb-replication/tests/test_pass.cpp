// One pass between two stores: what reaches the target, what counts, where the pass stops and what the
// checkpoints record.
#include "checkpoint/checkpoint.hpp"
#include "protocol/pass.hpp"

#include "support.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvikdb::replication {
namespace {

using dorvikdb::testing::J;
using dorvikdb::testing::put_doc;
using dorvikdb::testing::run;
using dorvikdb::testing::scripted;
using dorvikdb::testing::ScriptedAdapter;
using dorvikdb::testing::tree_snapshot;
using ::testing::ElementsAre;

// Keeps the stores, identity and event channel across calls to pass(), so a test can run several
// passes in one session or start a new session with new_session().
struct PassRig {
    std::shared_ptr<ScriptedAdapter> source = scripted();
    std::shared_ptr<ScriptedAdapter> target = scripted();
    ReplicationOptions options{.batch_size = 100, .use_checkpoints = true};
    std::optional<ReplicationIdentity> identity;
    std::optional<Selector> selector;
    // Nothing reads the channel while a pass runs, so it needs room for all the events of a pass.
    // It must be declared before sink, which is built from its sender.
    common::async::ChannelPair<ReplicationEvent> channel = common::async::make_channel<ReplicationEvent>(1000);
    EventSink sink{channel.sender};

    // With no start the pass picks its own, from the checkpoint if there is one; a given sequence
    // overrides that.
    PassOutcome pass(std::optional<Seq> start = std::nullopt) {
        // The identity is made on the first pass and then kept. Ids and filter must therefore be
        // set before that pass; a later change of filter takes effect only after new_session().
        if (!identity) {
            auto source_id = run(source->id());
            auto target_id = run(target->id());
            identity = filter_descriptor(*source_id, *target_id, options.filter).value();
        }
        auto outcome =
            run(run_pass(std::move(start), source, target, options, *identity, selector ? &*selector : nullptr, &sink));
        // Turns a failed pass into an exception, so tests can read the outcome directly. A pass
        // that stopped early is not such a failure: it returns an outcome with a summary. The test
        // that expects an error calls run_pass itself.
        if (!outcome) throw std::runtime_error(outcome.error().message());
        return std::move(*outcome);
    }
    // Drains what has been sent since the last call. Events of two passes come out together if the
    // test did not ask in between.
    std::vector<std::string> events() {
        std::vector<std::string> out;
        while (auto event = channel.receiver.try_recv()) out.push_back(dorvikdb::testing::describe(*event));
        return out;
    }
    // The next pass gets a new session id but the same replication id, as long as the ids and
    // filter are unchanged, so it finds the old checkpoint.
    void new_session() { identity.reset(); }
    // Needs an earlier pass() and a pair with different ids, because it takes the document name
    // from the identity.
    CheckpointDoc checkpoint(ScriptedAdapter& side) {
        auto doc = run(checkpoint::read_doc(side.inner, identity->checkpoint_context->replication_id));
        if (!doc) throw std::runtime_error(doc.error().message());
        return *doc;
    }
};

TEST(Pass, CopiesConflictsDeletionsAndAttachmentsAndTheTreesAgree) {
    PassRig rig;
    dorvikdb::testing::fill_mixed(*rig.source);
    const auto outcome = rig.pass();
    EXPECT_TRUE(outcome.result.ok);
    EXPECT_FALSE(outcome.summary);
    EXPECT_EQ(outcome.result.docs_read, 4u);
    EXPECT_EQ(outcome.result.docs_written, 5u);  // both leaves of the conflicted document
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
    EXPECT_EQ(tree_snapshot(*rig.target).at("conflicted").size(), 2u);
    EXPECT_THAT(rig.events(), ElementsAre("Active", "Progress 4/5/0/0"));
    EXPECT_EQ(rig.checkpoint(*rig.target).last_seq, outcome.result.last_seq);
    EXPECT_EQ(rig.checkpoint(*rig.source).last_seq, outcome.result.last_seq);

    // Nothing new: the target lacks nothing, so nothing is fetched or written.
    rig.new_session();
    const auto second = rig.pass();
    EXPECT_EQ(second.result.docs_written, 0u);
    EXPECT_EQ(second.result.docs_read, 0u);  // started from the checkpoint
    // Counts both passes: the one call belongs to the first, so the second never wrote to the
    // target.
    EXPECT_EQ(rig.target->bulk_docs_calls, 1);
    EXPECT_THAT(rig.events(), ElementsAre("Active"));
}

TEST(Pass, ANewSessionResumesFromTheCheckpoint) {
    PassRig rig;
    dorvikdb::testing::write_docs(*rig.source, 5);
    const auto first = rig.pass();
    // The last argument is the first document number, so these are three new documents after d000
    // to d004.
    dorvikdb::testing::write_docs(*rig.source, 3, 5);
    rig.new_session();
    // Cleared so that at(0) below is the first query of the second pass.
    rig.source->queries.clear();
    const auto second = rig.pass();
    EXPECT_EQ(rig.source->queries.at(0).since, first.result.last_seq);
    EXPECT_EQ(second.result.docs_read, 3u);
    EXPECT_EQ(tree_snapshot(*rig.target), tree_snapshot(*rig.source));
    const auto history = rig.checkpoint(*rig.target).history;
    // One entry per session, newest first, so index 1 holds where the first session ended.
    ASSERT_EQ(history.size(), 2u);
    EXPECT_EQ(history[1].last_seq, first.result.last_seq);
}

// A full batch cannot show that the feed has ended. Four documents at two per batch take two full
// queries and a third, empty one that ends the pass.
TEST(Pass, BatchesOfExactlyTheBatchSizeAskAgain) {
    PassRig rig;
    rig.options.batch_size = 2;
    dorvikdb::testing::write_docs(*rig.source, 4);
    const auto outcome = rig.pass();
    EXPECT_EQ(rig.source->queries.size(), 3u);
    EXPECT_EQ(rig.source->queries.at(0).limit, 2u);
    // Asking for all leaves is what brings losing conflict branches across, not just the winning
    // revision.
    EXPECT_TRUE(rig.source->queries.at(0).all_leaves);
    EXPECT_FALSE(rig.source->queries.at(0).selector);
    EXPECT_EQ(outcome.result.docs_read, 4u);
    EXPECT_THAT(rig.events(), ElementsAre("Active", "Progress 2/2/0/0", "Progress 4/4/0/0"));
    // One checkpoint write per written batch: both sides, one store each.
    EXPECT_EQ(rig.target->put_locals.size(), 2u);
}

// Start and end are both sequence 0, so there is no progress to record and no checkpoint is
// written.
TEST(Pass, AnEmptyFeedWritesOneCheckpointOnlyWhenTheSequenceMoved) {
    PassRig rig;
    const auto outcome = rig.pass(Seq(uint64_t{0}));
    EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{0}));
    EXPECT_TRUE(rig.target->put_locals.empty());
    EXPECT_THAT(rig.events(), ElementsAre("Active"));
}

TEST(Pass, NothingMissingMovesTheSequenceAndCheckpointsAtTheEnd) {
    PassRig rig;
    dorvikdb::testing::write_docs(*rig.source, 3);
    // The first pass fills the target without leaving a checkpoint, so the second has to scan from
    // the beginning and finds all three revisions already there.
    rig.options.use_checkpoints = false;
    rig.pass();
    rig.options.use_checkpoints = true;
    rig.new_session();
    const auto outcome = rig.pass();
    EXPECT_EQ(outcome.result.docs_read, 3u);
    EXPECT_EQ(outcome.result.docs_written, 0u);
    // No batch was written in the second pass, so this single write is the one made at its end. It
    // spares the next run the same scan.
    EXPECT_EQ(rig.target->put_locals.size(), 1u);
    EXPECT_EQ(rig.checkpoint(*rig.target).last_seq, outcome.result.last_seq);
    // Both passes are in this list. The second adds only "Active", because progress is reported
    // for written batches.
    EXPECT_THAT(rig.events(), ElementsAre("Active", "Progress 3/3/0/0", "Active"));
}

// Forbidden and unauthorized are final answers about one document: the pass reports them and moves
// on. Any other refusal, even one without an error name, stops the pass before its checkpoint.
TEST(Pass, RefusedWritesDeniedOrBlocking) {
    struct Case {
        std::string error;
        std::optional<std::string> reason;
        bool denied;
    };
    for (const Case& c : {Case{"Forbidden", "no", true}, Case{"unauthorized", "who", true},
                          Case{"conflict", "Document update conflict.", false}, Case{"", std::nullopt, false}}) {
        SCOPED_TRACE(c.error);
        PassRig rig;
        dorvikdb::testing::write_docs(*rig.source, 3);
        // Only the answers for d001 and d002 are changed. d000 still succeeds, which gives three
        // read, one written and two failed in both branches.
        rig.target->rewrite_bulk_docs = [&](std::vector<DocResult>& results) {
            for (auto& r : results) {
                if (r.id == "d001" || r.id == "d002") {
                    r.ok = false;
                    r.error = c.error.empty() ? std::nullopt : std::optional(doc_error_from_name(c.error));
                    r.reason = c.reason;
                }
            }
        };
        const auto outcome = rig.pass();
        EXPECT_FALSE(outcome.result.ok);
        // A peer's name reads as its kind, written back in the table's spelling.
        const std::string error = c.error.empty() ? "unknown" : std::string(error_name(doc_error_from_name(c.error)));
        const std::string reason = c.reason.value_or("unknown");
        const std::string first = "write error for d001: " + error + ": " + reason;
        const std::string second = "write error for d002: " + error + ": " + reason;
        EXPECT_THAT(outcome.result.errors, ElementsAre(first, second));
        if (c.denied) {
            // No summary means the pass ran to its end, although ok is false and the errors are
            // listed.
            EXPECT_FALSE(outcome.summary);
            EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{3}));
            // Each denied document gets its own Error event before the progress. The last two
            // numbers are failures and, among them, denials.
            EXPECT_THAT(rig.events(), ElementsAre("Active", "Error " + first, "Error " + second, "Progress 3/1/2/2"));
            EXPECT_EQ(rig.checkpoint(*rig.target).last_seq, Seq(uint64_t{3}));
        } else {
            // One document the target refuses for good holds the batch: it is reported, not stepped over.
            EXPECT_EQ(outcome.summary, first + "; " + second);
            // d000 was written at sequence 1, but the sequence moves by whole batches and stays at
            // 0, so the next pass reads all three again.
            EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{0}));
            EXPECT_THAT(rig.events(), ElementsAre("Active", "Progress 3/1/2/0"));
            EXPECT_TRUE(rig.target->put_locals.empty());
        }
    }
}

// A not_found for a revision the source still lists contradicts the feed, so the pass stops and
// the document is not lost. If the revision is no longer a leaf there, nothing is left to copy and
// the pass steps over it.
TEST(Pass, FetchErrorsBlockUnlessTheRevisionIsGoneFromTheSource) {
    for (const bool still_listed : {false, true}) {
        SCOPED_TRACE(still_listed);
        PassRig rig;
        dorvikdb::testing::write_docs(*rig.source, 2);
        // The first case uses the current revision of d001, the second a generation 9 revision
        // that the source never had.
        const std::string rev =
            still_listed ? run(rig.source->get("d001", {}))->rev->to_string() : "9-" + std::string(32, 'f');
        rig.source->rewrite_bulk_get = [&](BulkGetResponse& response) {
            for (auto& result : response.results) {
                if (result.id == "d001")
                    result.docs = {BulkGetDoc{std::nullopt, BulkGetError{"d001", rev, "not_found", "missing"}}};
            }
        };
        const auto outcome = rig.pass();
        if (still_listed) {
            EXPECT_EQ(outcome.summary, "fetch error for d001 " + rev + ": not_found: missing");
            EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{0}));
        } else {
            EXPECT_FALSE(outcome.summary);
            EXPECT_TRUE(outcome.result.ok);
            EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{2}));
        }
        // d000 is fetched and written in both cases, since one bad result does not throw away the
        // rest of the batch.
        EXPECT_EQ(outcome.result.docs_written, 1u);
    }
}

TEST(Pass, UnreadableFetchedDocumentCountsAsAFailure) {
    PassRig rig;
    dorvikdb::testing::write_docs(*rig.source, 1);
    // An array is valid JSON but no document, so the fetch succeeds and the failure comes from
    // parsing.
    rig.source->rewrite_bulk_get = [](BulkGetResponse& response) { response.results.at(0).docs.at(0).ok = J("[1]"); };
    const auto outcome = rig.pass();
    EXPECT_EQ(outcome.summary, "parse error for d000: bad request: document must be a JSON object");
    EXPECT_THAT(rig.events(), ElementsAre("Active", "Progress 1/0/1/0"));
}

TEST(Pass, SelectorSkipsTombstonesItDoesNotMatchButMovesOn) {
    PassRig rig;
    rig.options.filter = ReplicationFilter{ReplicationFilter::Selector{J(R"({"type":"order"})")}};
    // The filter above shapes the replication id, while this parsed selector is what run_pass
    // receives for matching. The two have to say the same.
    rig.selector = *parse_selector(J(R"({"type":"order"})"));
    const auto rev = put_doc(*rig.source, "o1", {{"type", "order"}});
    put_doc(*rig.source, "m1", {{"type", "menu"}});
    put_doc(*rig.source, "o2", {{"type", "order"}});
    // The fourth write replaces the matching o1 with a tombstone whose body has no type, so it
    // does not match. Only o2 is copied, yet the sequence reaches 4, so the skipped rows are not
    // read again.
    put_doc(*rig.source, "o1", {}, rev, true);
    const auto outcome = rig.pass();
    EXPECT_EQ(outcome.result.docs_written, 1u);
    EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{4}));
    const auto copied = tree_snapshot(*rig.target);
    EXPECT_EQ(copied.size(), 1u);
    EXPECT_TRUE(copied.contains("o2"));
}

TEST(Pass, DocIdFilterGoesIntoTheChangesQuery) {
    PassRig rig;
    rig.options.filter = ReplicationFilter{ReplicationFilter::DocIds{{"d002", "d000"}}};
    dorvikdb::testing::write_docs(*rig.source, 4);
    const auto outcome = rig.pass();
    // The query carries the ids in the caller's order; the sorting in the descriptor serves the
    // replication id only.
    EXPECT_EQ(rig.source->queries.at(0).doc_ids, (std::vector<std::string>{"d002", "d000"}));
    EXPECT_EQ(outcome.result.docs_written, 2u);
}

TEST(Pass, CustomFilterKeepsNoCheckpoints) {
    PassRig rig;
    auto predicate = std::make_shared<const std::function<bool(const ChangeRow&)>>(
        [](const ChangeRow& row) { return row.id != "d001"; });
    rig.options.filter = ReplicationFilter{ReplicationFilter::Custom{predicate}};
    dorvikdb::testing::write_docs(*rig.source, 3);
    const auto outcome = rig.pass();
    EXPECT_EQ(rig.source->queries.at(0).since, Seq(uint64_t{0}));
    // The row the predicate rejects is not counted as read: two of three remain.
    EXPECT_EQ(outcome.result.docs_read, 2u);
    EXPECT_EQ(outcome.result.docs_written, 2u);
    EXPECT_TRUE(rig.target->put_locals.empty());
    // Checkpoints are not even looked up, so each pass with a custom filter starts from 0.
    EXPECT_EQ(rig.target->get_local_calls, 0);
}

TEST(Pass, FailedCheckpointWriteStopsThePass) {
    PassRig rig;
    rig.options.batch_size = 1;
    dorvikdb::testing::write_docs(*rig.source, 3);
    // Fails the target's checkpoint only; the documents themselves are still written.
    rig.target->put_local_hook = [](std::string_view, const boost::json::value&) {
        return std::optional(DbError::database("disk full"));
    };
    const auto outcome = rig.pass();
    EXPECT_EQ(outcome.summary, "checkpoint write failed: database error: disk full");
    // With one document per batch, a count of 1 shows that no second batch was started. The
    // sequence still reports 1, because that document did reach the target.
    EXPECT_EQ(outcome.result.docs_read, 1u);
    EXPECT_EQ(outcome.result.last_seq, Seq(uint64_t{1}));
}

// A failed changes read yields an error in place of an outcome, and pass() would throw on it.
// "Active" is already sent by then, so it is the only event.
TEST(Pass, AdapterFailureFailsTheWholePass) {
    PassRig rig;
    rig.source->fail_changes = 1;
    auto outcome =
        run(run_pass(std::nullopt, rig.source, rig.target, rig.options,
                     rig.identity.emplace(filter_descriptor("a", "b", std::nullopt).value()), nullptr, &rig.sink));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error().message(), "io error: injected read failure");
    EXPECT_THAT(rig.events(), ElementsAre("Active"));
}

TEST(Pass, SameIdsReplicateWithoutCheckpoints) {
    PassRig rig;
    rig.source->id_override = "same";
    rig.target->id_override = "same";
    dorvikdb::testing::write_docs(*rig.source, 2);
    const auto outcome = rig.pass();
    EXPECT_EQ(outcome.result.docs_written, 2u);
    // The warning from the identity is passed on in the result, where the caller can see it.
    EXPECT_EQ(outcome.result.warnings.size(), 1u);
    EXPECT_TRUE(rig.target->put_locals.empty());
    EXPECT_EQ(rig.target->get_local_calls, 0);
}

TEST(Ids, ChangedAndUnchanged) {
    auto source = scripted();
    auto target = scripted();
    source->id_override = "s";
    target->id_override = "t";
    // With no known ids to compare, the answer is true.
    EXPECT_TRUE(run(ids_changed(source, target, std::nullopt)));
    EXPECT_FALSE(run(ids_changed(source, target, AdapterIds{"s", "t"})));
    EXPECT_TRUE(run(ids_changed(source, target, AdapterIds{"s", "T"})));
    target->fail_id = DbError::database("down");
    // Both known ids differ here, but an id that cannot be read is not taken for a change, so a
    // passing outage does not look like a replaced database.
    EXPECT_FALSE(run(ids_changed(source, target, AdapterIds{"x", "y"})));
    source->fail_id = DbError::database("first");
    // Both sides fail now, and the source's error is the one returned.
    EXPECT_EQ(run(adapter_ids(source, target)).error().message(), "database error: first");
}

}  // namespace
}  // namespace dorvikdb::replication
