// Checkpoint documents: their stored form, the choice of the start sequence from both sides, and writes that
// go to the target first and survive a conflicting or refusing side.
#include "checkpoint/checkpoint.hpp"

#include "support.hpp"

#include <common/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvikdb::replication {
namespace {

using dorvikdb::testing::J;
using dorvikdb::testing::run;
using dorvikdb::testing::scripted;

// Fixes the revision, replicator and version, so that cases differ only in sequence, session and
// history.
CheckpointDoc doc_at(Seq seq, std::string session, std::vector<CheckpointHistory> history) {
    return CheckpointDoc{std::nullopt, std::move(history), std::move(seq), "dorvikdb", std::move(session), 1};
}

TEST(CheckpointDoc, WrittenFormAndReadForm) {
    // `next` puts the new session in front of the history it is given. The numeric sequence must
    // stay a number and the opaque one a string.
    auto doc = CheckpointDoc::next("s1", Seq(uint64_t{7}), {{Seq(std::string("3-x")), "s0"}});
    doc.rev = "0-1";
    EXPECT_EQ(common::json::to_string(doc.to_json(), common::json::MemberOrder::as_stored),
              R"({"_rev":"0-1","history":[{"last_seq":7,"session_id":"s1"},{"last_seq":"3-x","session_id":"s0"}],)"
              R"("last_seq":7,"replicator":"dorvikdb","session_id":"s1","version":1})");
    // An unset revision leaves the member out altogether instead of writing null.
    doc.rev.reset();
    EXPECT_FALSE(doc.to_json().as_object().contains("_rev"));

    // Reading is lenient towards other writers: a foreign replicator name, an unknown member and a
    // null `_rev` are accepted. The version 4000000000 is above the signed 32-bit range but fits
    // an unsigned one.
    auto read = common::json::decode_value<CheckpointDoc>(
        J(R"({"session_id":"s","last_seq":"12-a","version":4000000000,"replicator":"other","history":[],)"
          R"("_rev":null,"extra":{"x":1}})"));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->last_seq, Seq(std::string("12-a")));
    EXPECT_FALSE(read->rev);
    // In order: no version, a negative version, a negative sequence, and a history entry without
    // its session.
    for (const char* bad :
         {R"({"session_id":"s","last_seq":1,"replicator":"r","history":[]})",
          R"({"session_id":"s","last_seq":1,"version":-1,"replicator":"r","history":[]})",
          R"({"session_id":"s","last_seq":-1,"version":1,"replicator":"r","history":[]})",
          R"({"session_id":"s","last_seq":1,"version":1,"replicator":"r","history":[{"last_seq":1}]})"}) {
        EXPECT_FALSE(common::json::decode_value<CheckpointDoc>(J(bad))) << bad;
    }
}

// The limit applies after the session's older entry is taken out. Fifty prior entries with "me"
// among them leave 49, and the new one makes 50, so "old-49" stays.
TEST(CheckpointDoc, NextKeepsTheSessionOnceInFrontAndAtMostFifty) {
    std::vector<CheckpointHistory> prior;
    for (int i = 0; i < 50; ++i) prior.push_back({Seq(uint64_t(100 - i)), "old-" + std::to_string(i)});
    prior[7].session_id = "me";
    auto doc = CheckpointDoc::next("me", Seq(uint64_t{200}), prior);
    ASSERT_EQ(doc.history.size(), 50u);
    EXPECT_EQ(doc.history[0], (CheckpointHistory{Seq(uint64_t{200}), "me"}));
    EXPECT_EQ(std::count_if(doc.history.begin(), doc.history.end(), [](auto& e) { return e.session_id == "me"; }), 1);
    EXPECT_EQ(doc.history.back().session_id, "old-49");

    // Now no entry is replaced: 50 and the new one make 51, and the oldest, "old-49", falls off
    // the end.
    prior[7].session_id = "old-7";
    doc = CheckpointDoc::next("me", Seq(uint64_t{200}), prior);
    ASSERT_EQ(doc.history.size(), 50u);
    EXPECT_EQ(doc.history.back().session_id, "old-48");
}

TEST(Checkpoint, CommonSequence) {
    const Seq zero(uint64_t{0});
    struct Case {
        CheckpointDoc source, target;
        Seq expected;
    };
    // With the same session on both sides the lower sequence wins, 9 of 12 and 9, and on equal
    // numbers the source's own form is kept. With different sessions the histories are searched,
    // and the first shared session in the source's order decides: X gives the lower of 30 and 10,
    // although Y would give 20. With no shared session the answer is zero. In the last case a
    // sequence without a number ranks below 5.
    const std::vector<Case> cases = {
        {doc_at(Seq(uint64_t{12}), "s", {}), doc_at(Seq(uint64_t{9}), "s", {}), Seq(uint64_t{9})},
        {doc_at(Seq(std::string("12-a")), "s", {}), doc_at(Seq(std::string("12-b")), "s", {}),
         Seq(std::string("12-a"))},
        {doc_at(Seq(uint64_t{40}), "p", {{Seq(uint64_t{30}), "X"}, {Seq(uint64_t{20}), "Y"}}),
         doc_at(Seq(uint64_t{40}), "q", {{Seq(uint64_t{25}), "Y"}, {Seq(uint64_t{10}), "X"}}), Seq(uint64_t{10})},
        {doc_at(Seq(uint64_t{5}), "p", {{Seq(uint64_t{5}), "p"}}), doc_at(Seq(uint64_t{5}), "q", {}), zero},
        {doc_at(Seq(std::string("abc")), "s", {}), doc_at(Seq(uint64_t{5}), "s", {}), Seq(std::string("abc"))},
    };
    for (const auto& c : cases) EXPECT_EQ(checkpoint::common_seq(c.source, c.target), c.expected);
}

// One replication's two databases with the context its checkpoint calls share. Both helpers go
// through `inner`, so they trip no hook and leave the recorded calls to the code under test.
struct Sides {
    std::shared_ptr<dorvikdb::testing::ScriptedAdapter> source = scripted();
    std::shared_ptr<dorvikdb::testing::ScriptedAdapter> target = scripted();
    CheckpointContext context{"cp", "session-now", false};

    // A failed assertion here leaves only this helper, and the test itself runs on.
    void store(dorvikdb::testing::ScriptedAdapter& side, const CheckpointDoc& doc) {
        ASSERT_TRUE(run(side.inner->put_local("cp", doc.to_json())));
    }
    // Throws because gtest's fatal assertions cannot be used in a function that returns a value.
    CheckpointDoc stored(dorvikdb::testing::ScriptedAdapter& side) {
        auto doc = run(checkpoint::read_doc(side.inner, "cp"));
        if (!doc) throw std::runtime_error(doc.error().message());
        return *doc;
    }
};

// The target is asked first. Without a checkpoint there, the source's 9 proves nothing about what
// the target holds, so the source is neither read nor written.
TEST(Checkpoint, ReadBothStartsFromZeroWithoutATargetCheckpoint) {
    Sides sides;
    sides.store(*sides.source, doc_at(Seq(uint64_t{9}), "old", {{Seq(uint64_t{9}), "old"}}));
    EXPECT_EQ(run(checkpoint::read_both(sides.context, sides.source, sides.target)), Seq(uint64_t{0}));
    EXPECT_EQ(sides.source->get_local_calls, 0);
    EXPECT_TRUE(sides.source->put_locals.empty());
}

// The target's 9 is not enough when the source has no checkpoint: the start is zero, and the
// source gets a new document under the current session.
TEST(Checkpoint, ReadBothGivesAFreshSourceCheckpointAtZero) {
    Sides sides;
    sides.store(*sides.target, doc_at(Seq(uint64_t{9}), "old", {{Seq(uint64_t{9}), "old"}}));
    EXPECT_EQ(run(checkpoint::read_both(sides.context, sides.source, sides.target)), Seq(uint64_t{0}));
    const auto fresh = sides.stored(*sides.source);
    EXPECT_EQ(fresh.session_id, "session-now");
    EXPECT_EQ(fresh.history, (std::vector<CheckpointHistory>{{Seq(uint64_t{0}), "session-now"}}));
}

// The stored document lacks its session, among other members. That has to surface as an error, not
// pass for a missing checkpoint, which would start from zero.
TEST(Checkpoint, ReadBothFailsOnAnUnreadableCheckpoint) {
    Sides sides;
    ASSERT_TRUE(run(sides.target->inner->put_local("cp", J(R"({"last_seq":1})"))));
    auto read = run(checkpoint::read_both(sides.context, sides.source, sides.target));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), DbErrorKind::Json);
}

// A source that forbids writes cannot take the fresh checkpoint, so the target's own one decides,
// and the start is 9 instead of zero. The context remembers the refusal for later writes.
TEST(Checkpoint, SourceThatRefusesCheckpointsIsLeftAlone) {
    Sides sides;
    sides.store(*sides.target,
                doc_at(Seq(uint64_t{9}), "old", {{Seq(uint64_t{9}), "old"}, {Seq(uint64_t{4}), "older"}}));
    sides.source->put_local_hook = [](std::string_view, const boost::json::value&) {
        return std::optional(DbError::forbidden("read only"));
    };
    EXPECT_EQ(run(checkpoint::read_both(sides.context, sides.source, sides.target)), Seq(uint64_t{9}));
    EXPECT_TRUE(sides.context.source_checkpoint_refused);

    // The refused attempt of `read_both` is already recorded, so the count is compared with this
    // value and not with zero.
    const size_t source_writes = sides.source->put_locals.size();
    ASSERT_TRUE(run(checkpoint::write(Seq(uint64_t{12}), sides.context, sides.source, sides.target)));
    EXPECT_EQ(sides.source->put_locals.size(), source_writes);
    // Three history entries are expected: the current session at 12, then "old" at 9 and "older"
    // at 4.
    const auto written = sides.stored(*sides.target);
    EXPECT_EQ(written.last_seq, Seq(uint64_t{12}));
    // The history comes from the target's own checkpoint now.
    ASSERT_EQ(written.history.size(), 3u);
    EXPECT_EQ(written.history[1].session_id, "old");
}

// The hook refuses as many writes as `conflicts` says. With 1, the first put fails and the second
// passes, and both are recorded.
TEST(Checkpoint, WriteRetriesOnceAfterAConflict) {
    Sides sides;
    int conflicts = 1;
    sides.target->put_local_hook = [&](std::string_view, const boost::json::value&) -> std::optional<DbError> {
        if (conflicts-- > 0) return DbError::conflict();
        return std::nullopt;
    };
    ASSERT_TRUE(run(checkpoint::write(Seq(uint64_t{3}), sides.context, sides.source, sides.target)));
    EXPECT_EQ(sides.target->put_locals.size(), 2u);
    EXPECT_EQ(sides.stored(*sides.target).last_seq, Seq(uint64_t{3}));
    EXPECT_EQ(sides.stored(*sides.source).last_seq, Seq(uint64_t{3}));

    // Two conflicts in a row use up the single retry, and the conflict reaches the caller.
    conflicts = 2;
    auto again = run(checkpoint::write(Seq(uint64_t{4}), sides.context, sides.source, sides.target));
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().kind(), DbErrorKind::Conflict);
}

// The document on the target is no valid checkpoint, yet its revision must be sent along for the
// store to accept the overwrite. The source has no document, so nothing is sent as its revision.
TEST(Checkpoint, WriteCarriesTheRevisionRead) {
    Sides sides;
    ASSERT_TRUE(run(sides.target->inner->put_local("cp", J(R"({"_rev":"0-3","anything":true})"))));
    ASSERT_TRUE(run(checkpoint::write(Seq(uint64_t{3}), sides.context, sides.source, sides.target)));
    const auto& sent = sides.target->put_locals.back().second.as_object();
    EXPECT_EQ(sent.at("_rev"), "0-3");
    EXPECT_FALSE(sides.source->put_locals.back().second.as_object().contains("_rev"));
}

// The target is written first, and its failure ends the write. The source therefore stays at 1 and
// does not get ahead of what the target has recorded.
TEST(Checkpoint, TargetFailureLeavesTheSourceUntouched) {
    Sides sides;
    sides.store(*sides.source, doc_at(Seq(uint64_t{1}), "old", {{Seq(uint64_t{1}), "old"}}));
    sides.target->put_local_hook = [](std::string_view, const boost::json::value&) {
        return std::optional(DbError::database("disk full"));
    };
    const size_t before = sides.source->put_locals.size();
    auto written = run(checkpoint::write(Seq(uint64_t{8}), sides.context, sides.source, sides.target));
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "database error: disk full");
    EXPECT_EQ(sides.source->put_locals.size(), before);
    EXPECT_EQ(sides.stored(*sides.source).last_seq, Seq(uint64_t{1}));
}

// An unauthorized answer counts as a refusal just as a forbidden one does. The write still
// succeeds, because the target already holds the new sequence.
TEST(Checkpoint, SourceRefusalDuringAWriteIsDroppedAndRemembered) {
    Sides sides;
    sides.source->put_local_hook = [](std::string_view, const boost::json::value&) {
        return std::optional(DbError::unauthorized());
    };
    ASSERT_TRUE(run(checkpoint::write(Seq(uint64_t{5}), sides.context, sides.source, sides.target)));
    EXPECT_TRUE(sides.context.source_checkpoint_refused);
    EXPECT_EQ(sides.stored(*sides.target).last_seq, Seq(uint64_t{5}));
}

}  // namespace
}  // namespace dorvikdb::replication
