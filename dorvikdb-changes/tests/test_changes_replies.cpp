#include "dorvikdb/changes/rows.hpp"
#include "feed_support.hpp"

namespace dorvikdb::changes {
namespace {

struct ChangesReplies : FeedFixture {
    std::string direct(ChangesRequest request) {
        auto answer = respond(std::move(request));
        auto* reply = std::get_if<DirectReply>(&answer);
        EXPECT_NE(reply, nullptr) << "a streamed reply";
        if (!reply) return {};
        EXPECT_EQ(reply->content_type, "application/json");
        return reply->body;
    }
    std::string row(int n, int seq) const {
        return fmt::format(R"({{"changes":[{{"rev":"{}"}}],"id":"d{:03}","seq":{}}})", rev_of(n), n, seq);
    }
};

TEST_F(ChangesReplies, NormalReplyWithALimitCountsWhatIsPending) {
    write(5, 0);
    auto request = this->request(FeedMode::normal);
    request.limit = 2;
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":2,"pending":3,"results":[{},{}]}})", row(0, 1), row(1, 2)));
    request.descending = true;
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":4,"pending":3,"results":[{},{}]}})", row(4, 5), row(3, 4)));
}

TEST_F(ChangesReplies, BatchShortOfItsLimitHasNothingPendingWithoutASecondRead) {
    write(3, 0);
    auto request = this->request(FeedMode::normal);
    request.limit = 10;
    EXPECT_EQ(direct(request),
              fmt::format(R"({{"last_seq":3,"pending":0,"results":[{},{},{}]}})", row(0, 1), row(1, 2), row(2, 3)));
    EXPECT_EQ(adapter->changes_calls, 1);
    request.feed = FeedMode::longpoll;
    EXPECT_TRUE(std::holds_alternative<DirectReply>(respond(request))) << "a longpoll with rows answers at once";
}

TEST_F(ChangesReplies, RowMembersAreSortedInRepliesAndFixedInStreams) {
    ChangeRow deleted{Seq(std::string("7-g")),        "x", {{"2-b"}}, true, J(R"({"z":1,"a":2})"),
                      std::vector<std::string>{"2-a"}};
    EXPECT_EQ(reply_text(changes_reply_object({deleted}, Seq(std::string("7-g")), 0)),
              R"({"last_seq":"7-g","pending":0,"results":[{"changes":[{"rev":"2-b"}],"conflicts":["2-a"],)"
              R"("deleted":true,"doc":{"a":2,"z":1},"id":"x","seq":"7-g"}]})");
    EXPECT_EQ(format_feed_row(FeedMode::continuous, deleted),
              R"({"seq":"7-g","id":"x","changes":[{"rev":"2-b"}],"deleted":true,"doc":{"a":2,"z":1},)"
              R"("conflicts":["2-a"]})"
              "\n");
    ChangeRow live{Seq(3), "a\"b", {{"1-a"}}, false, std::nullopt, std::nullopt};
    EXPECT_EQ(format_feed_row(FeedMode::eventsource, live),
              "data: {\"seq\":3,\"id\":\"a\\\"b\",\"changes\":[{\"rev\":\"1-a\"}]}\nid: 3\n\n");
    live.seq = Seq(std::string("3-x"));
    EXPECT_TRUE(format_feed_row(FeedMode::eventsource, live).ends_with("\nid: \"3-x\"\n\n"));
}

TEST_F(ChangesReplies, DesignFilterKeepsDesignDocumentsAndCutsAtTheLimit) {
    Database db(store);
    write(1, 0);
    ASSERT_TRUE(testing::run(db.put("_design/a", J("{}"))));
    ASSERT_TRUE(testing::run(db.put("design", J("{}"))));
    ASSERT_TRUE(testing::run(db.put("_design/b", J("{}"))));
    write(1, 1);
    auto request = this->request(FeedMode::normal);
    request.design_only = true;
    request.limit = 1;
    auto first = testing::run(fetch_changes_batch(context(), request));
    ASSERT_TRUE(first);
    ASSERT_EQ(first->results.size(), 1u);
    EXPECT_EQ(first->results[0].id, "_design/a");
    EXPECT_EQ(first->last_seq, Seq(2));
    EXPECT_EQ(testing::run(count_pending(context().db, request, *first)), 3u) << "ordinary documents count too";

    request.limit.reset();
    auto all = testing::run(fetch_changes_batch(context(), request));
    ASSERT_EQ(all->results.size(), 2u);
    EXPECT_EQ(all->last_seq, Seq(5));

    request.limit = 0;
    request.since = Seq(1);
    auto none = testing::run(fetch_changes_batch(context(), request));
    EXPECT_TRUE(none->results.empty());
    EXPECT_EQ(none->last_seq, Seq(1));
}

TEST_F(ChangesReplies, StreamedAnswersNameTheirContentType) {
    for (auto [mode, type] : {std::pair{FeedMode::continuous, "application/json"},
                              {FeedMode::eventsource, "text/event-stream"},
                              {FeedMode::longpoll, "application/json"}}) {
        auto answer = respond(request(mode));
        auto* streamed = std::get_if<StreamedReply>(&answer);
        ASSERT_NE(streamed, nullptr);
        EXPECT_EQ(streamed->content_type, type);
    }
}

TEST_F(ChangesReplies, FailedFirstReadIsAnErrorNeverAPartialReply) {
    adapter->fail_changes = 1;
    auto answer = testing::run(respond_changes(request(FeedMode::continuous), context()));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().kind(), DbErrorKind::Io);
    EXPECT_EQ(notifier->receiver_count(), 0u) << "the subscription went with the failed request";
}

TEST_F(ChangesReplies, PendingCountFailureGivesZero) {
    write(3, 0);
    auto request = this->request(FeedMode::normal);
    request.limit = 1;
    adapter->fail_changes_after = 1;
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":1,"pending":0,"results":[{}]}})", row(0, 1)));
}

}  // namespace
}  // namespace dorvikdb::changes
