// Replication between two in-memory stores that publish no change broadcast: the source is polled, the
// target's id is checked every poll interval.
#include "support.hpp"

#include <dorvikdb/testing/memory_adapter.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace dorvikdb::replication {
namespace {

using namespace std::chrono_literals;
using dorvikdb::testing::describe;
using dorvikdb::testing::J;
using dorvikdb::testing::MemoryAdapter;
using dorvikdb::testing::put_doc;
using dorvikdb::testing::put_replicated;
using dorvikdb::testing::tree_snapshot;
using ::testing::ElementsAre;

// Each store needs its own id: two stores reporting the same one would replicate without
// checkpoints, and the checks on locals would fail.
std::shared_ptr<MemoryAdapter> memory_store(std::string id) {
    auto store = std::make_shared<MemoryAdapter>();
    store->database_id = std::move(id);
    return store;
}

// Makes six writes, so the source ends at sequence 6, with four documents and five leaves:
// "conflicted" keeps two branches, the others one each. "gone" ends as a tombstone, which has to
// be copied too.
void fill(MemoryAdapter& store) {
    put_doc(store, "live", {{"n", 1}});
    put_replicated(store, "conflicted", 2, "ax", {{"side", "a"}});
    put_replicated(store, "conflicted", 3, "cbx", {{"side", "c"}});
    const auto rev = put_doc(store, "gone", {{"n", 2}});
    put_doc(store, "gone", {}, rev, true);
    put_doc(store, "with-file",
            J(R"({"_attachments":{"logo.txt":{"content_type":"text/plain","data":"dGV6Z2Fybw=="}}})").as_object());
}

TEST(MemoryStores, PollingReplicationCopiesEverythingAndPicksUpLaterChanges) {
    boost::asio::io_context io;
    // Time moves only when run_in_virtual_time advances it, so the test never really waits for a
    // poll interval.
    const auto clock = common::async::Clock::manual();
    auto source = memory_store("memory-source");
    auto target = memory_store("memory-target");
    fill(*source);
    auto handle = replication::start(
        io.get_executor(), source, target,
        {.poll_interval = 1s, .batch_size = 2, .retry = true, .use_checkpoints = true, .clock = clock});
    std::vector<std::string> events;
    boost::asio::co_spawn(
        io,
        [&]() -> boost::asio::awaitable<void> {
            while (auto event = co_await handle.events.recv()) events.push_back(describe(*event));
        },
        boost::asio::detached);
    // Half an interval leaves room for the first pass only. With a batch size of 2, "live" and
    // "conflicted" come first, two documents with three leaves (2/3), then "gone" and "with-file"
    // bring the running totals to 4/5.
    common::async::run_in_virtual_time(io, clock, clock.now() + 500ms);
    EXPECT_THAT(events, ElementsAre("Active", "Progress 2/3/0/0", "Progress 4/5/0/0", "CaughtUp 6", "Paused"));
    EXPECT_EQ(tree_snapshot(*target), tree_snapshot(*source));
    EXPECT_THAT(tree_snapshot(*target).at("with-file").begin()->second,
                ::testing::HasSubstr(R"("data":"dGV6Z2Fybw==")"));
    // Two batches were written, yet each side holds one local document: the checkpoint is updated
    // in place under the replication id.
    EXPECT_EQ(target->locals.size(), 1u);
    EXPECT_EQ(source->locals.size(), 1u);

    // Later passes come once per poll interval; the next change is on the target within one interval.
    events.clear();
    // The seventh write, hence "CaughtUp 7". The counts start again with the new pass, so the
    // progress reads 1/1 and not 5/6.
    put_doc(*source, "later", {{"n", 3}});
    common::async::run_in_virtual_time(io, clock, clock.now() + 1s);
    EXPECT_THAT(events, ElementsAre("Active", "Progress 1/1/0/0", "CaughtUp 7", "Paused"));
    EXPECT_EQ(tree_snapshot(*target), tree_snapshot(*source));

    // Cancelling only asks for the stop. The loop has to run once more to notice it and send the
    // closing event, whose counts are those of the last copying pass.
    handle.token.cancel();
    common::async::run_in_virtual_time(io, clock, clock.now() + 1s);
    EXPECT_EQ(events.back(), "Complete 1/1 at 7");
}

}  // namespace
}  // namespace dorvikdb::replication
