// The server's selector index: made only when index fields are configured, read by selector feeds (an array
// field under "$in" included), emptied when the database is deleted.
#include "support.hpp"

#include <dorvikdb/changes/selector_index.hpp>

#include <gtest/gtest.h>

#include <shared_mutex>

namespace dorvikdb::server {
namespace {

using namespace testing;

ServerConfig indexed() {
    ServerConfig config = alldata_config();
    config.index_fields = {"eventType", "tags"};
    return config;
}

std::size_t entries(const App& app) {
    const auto& index = *app.state().selector_index();
    std::shared_lock lock(index.state_lock);
    return index.state.entries.size();
}

TEST(SelectorIndexRoutes, MadeOnlyWithIndexFields) {
    EXPECT_FALSE(TestApp().app->state().selector_index());
    TestApp t(indexed());
    ASSERT_TRUE(t.app->state().selector_index());
    EXPECT_EQ(t.app->state().selector_index()->fields(), (std::vector<std::string>{"eventType", "tags", "_deleted"}));
}

TEST(SelectorIndexRoutes, SelectorFeedsReadThroughItAndDeletionEmptiesIt) {
    TestApp t(indexed());
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"a","eventType":"order","tags":["vip","x"]})").status, 201);
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"b","eventType":"payment","tags":"vip"})").status, 201);
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"c","eventType":"order","tags":"plain"})").status, 201);

    const Reply vip = t.send("POST", "/alldata/_changes?filter=_selector", R"({"selector":{"tags":{"$in":["vip"]}}})");
    ASSERT_EQ(vip.status, 200) << vip.body;
    const auto rows = body_of(vip).at("results").as_array();
    ASSERT_EQ(rows.size(), 2u) << vip.body;
    EXPECT_EQ(rows[0].at("id"), "a");  // the array member matches through one of its elements
    EXPECT_EQ(rows[1].at("id"), "b");
    EXPECT_EQ(entries(*t.app), 3u);  // the feed filled the index first

    ASSERT_EQ(t.call("DELETE", "/alldata").status, 200);
    EXPECT_EQ(entries(*t.app), 0u);
    ASSERT_EQ(t.call("PUT", "/alldata").status, 201);
    ASSERT_EQ(t.send("POST", "/alldata", R"({"_id":"d","eventType":"order"})").status, 201);
    const Reply orders = t.send("POST", "/alldata/_changes?filter=_selector", R"({"selector":{"eventType":"order"}})");
    const auto after = body_of(orders).at("results").as_array();
    ASSERT_EQ(after.size(), 1u) << orders.body;
    EXPECT_EQ(after[0].at("id"), "d");
}

}  // namespace
}  // namespace dorvikdb::server
