// Replication between two document servers on loopback, through the remote adapter on both sides: the
// revision trees agree in both directions, a second run moves nothing, a restart resumes from the checkpoint.
#include "remote_replication.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvikdb::replication {
namespace {

using dorvikdb::testing::put_doc;
using dorvikdb::testing::put_replicated;
using dorvikdb::testing::run;
using dorvikdb::testing::tree_snapshot;
using dorvikdb::testing::write_docs;
using ::testing::ElementsAre;
using testing::Remote;

TEST(Remote, PushAndPullBetweenTwoServersKeepTheTreesEqual) {
    Remote a;
    Remote b;
    dorvikdb::testing::fill_mixed(a.local());
    {
        testing::Replication push(a.url(), b.url());
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 4/5/0/0", "CaughtUp 7", "Paused"));
        EXPECT_EQ(tree_snapshot(b.local()), tree_snapshot(a.local()));
        EXPECT_THAT(push.stop(), ElementsAre("Complete 4/5 at 7"));
    }
    {
        // The same replication again finds its checkpoint and has nothing to move.
        testing::Replication again(a.url(), b.url());
        EXPECT_THAT(again.until_paused(), ElementsAre("Active", "CaughtUp 7", "Paused"));
    }

    // New work on the other side: another conflicting branch, a deletion, a new attachment.
    put_replicated(b.local(), "conflicted", 3, "dbx", {{"side", "d"}});
    const auto live = tree_snapshot(b.local()).at("live").begin()->first;
    put_doc(b.local(), "live", {}, live, true);
    const auto rev = put_doc(b.local(), "menu", {{"kind", "menu"}});
    ASSERT_TRUE(run(b.local().put_attachment("menu", "card.txt", rev, "lahmacun", "text/plain"))->ok);
    {
        testing::Replication pull(b.url(), a.url());
        const auto events = pull.until_paused();
        EXPECT_EQ(events.front(), "Active");
        EXPECT_EQ(events.back(), "Paused");
        EXPECT_EQ(tree_snapshot(a.local()), tree_snapshot(b.local()));
        EXPECT_EQ(tree_snapshot(a.local()).at("conflicted").size(), 3u);
    }
}

TEST(Remote, LiveReplicationPicksUpLaterChangesAndRestartsFromTheCheckpoint) {
    Remote a;
    Remote b;
    write_docs(a.local(), 5);
    {
        testing::Replication push(a.url(), b.url());
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 5/5/0/0", "CaughtUp 5", "Paused"));
        // The remote source is long-polled: a later write reaches the target without a new replication.
        write_docs(a.local(), 1, 5);
        EXPECT_THAT(push.until_paused(), ElementsAre("Active", "Progress 1/1/0/0", "CaughtUp 6", "Paused"));
    }
    write_docs(a.local(), 3, 6);
    testing::Replication restarted(a.url(), b.url());
    EXPECT_THAT(restarted.until_paused(), ElementsAre("Active", "Progress 3/3/0/0", "CaughtUp 9", "Paused"));
    EXPECT_EQ(tree_snapshot(b.local()), tree_snapshot(a.local()));
}

}  // namespace
}  // namespace dorvikdb::replication
