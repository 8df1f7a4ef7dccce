/*
 * Checks what a changes request is answered with, from the rows of one read down to the exact
 * bytes a client gets. The fixture builds requests and a context around a store whose adapter
 * counts and records its reads and can be told to fail. An answer comes back as a direct body, as
 * pages pulled one after another, or as a live feed, and the tests pick the form out of the
 * variant before looking at its text. Expected bodies are written out in full, so member order,
 * spacing and escaping are part of what is checked, while the read counters show how much work an
 * answer cost.
 */
#include "dorvikdb/changes/rows.hpp"
#include "feed_support.hpp"

namespace dorvikdb::changes {
namespace {

struct ChangesReplies : FeedFixture {
    // Answers the request and returns the body of a direct reply. Another kind of answer fails the
    // test and gives an empty string, so the caller's comparison fails as well instead of reading
    // through a null pointer.
    std::string direct(ChangesRequest request) {
        auto answer = respond(std::move(request));
        auto* reply = std::get_if<DirectReply>(&answer);
        // A fatal assertion needs a function returning void, so the check is a non-fatal one
        // followed by an explicit return.
        EXPECT_NE(reply, nullptr) << "a streamed reply";
        if (!reply) return {};
        EXPECT_EQ(reply->content_type, "application/json");
        return reply->body;
    }
    // The text of a row as a reply holds it, members in sorted order. The doubled braces are fmt's
    // escapes for single ones: row(4, 5) gives document d004 with its revision and "seq":5.
    std::string row(int n, int seq) const {
        return fmt::format(R"({{"changes":[{{"rev":"{}"}}],"id":"d{:03}","seq":{}}})", rev_of(n), n, seq);
    }
};

TEST_F(ChangesReplies, NormalReplyWithALimitCountsWhatIsPending) {
    write(5, 0);
    auto request = this->request(FeedMode::normal);
    request.limit = 2;
    // Five documents take seqs 1 to 5. The limit of 2 ends the batch at seq 2, which leaves 5 - 2
    // = 3 pending.
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":2,"pending":3,"results":[{},{}]}})", row(0, 1), row(1, 2)));
    request.descending = true;
    // Read backwards, the batch holds seqs 5 and 4, so last_seq is the lowest seq handed out, and
    // the three rows still below it are pending.
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":4,"pending":3,"results":[{},{}]}})", row(4, 5), row(3, 4)));
}

TEST_F(ChangesReplies, BatchShortOfItsLimitHasNothingPendingWithoutASecondRead) {
    write(3, 0);
    auto request = this->request(FeedMode::normal);
    request.limit = 10;
    EXPECT_EQ(direct(request),
              fmt::format(R"({{"last_seq":3,"pending":0,"results":[{},{},{}]}})", row(0, 1), row(1, 2), row(2, 3)));
    // Three rows against a limit of 10 already prove that the log is exhausted, so no counting
    // read follows. This has to be checked before the longpoll request below, which reads again.
    EXPECT_EQ(adapter->changes_calls, 1);
    request.feed = FeedMode::longpoll;
    EXPECT_TRUE(std::holds_alternative<DirectReply>(respond(request))) << "a longpoll with rows answers at once";
}

TEST_F(ChangesReplies, RowMembersAreSortedInRepliesAndFixedInStreams) {
    ChangeRow deleted{Seq(std::string("7-g")),        "x", {{"2-b"}}, true, J(R"({"z":1,"a":2})"),
                      std::vector<std::string>{"2-a"}};
    // The document was given as z before a and comes out as a before z: sorting reaches into
    // nested objects, not just the row's own members.
    EXPECT_EQ(reply_text(changes_reply_object({deleted}, Seq(std::string("7-g")), 0)),
              R"({"last_seq":"7-g","pending":0,"results":[{"changes":[{"rev":"2-b"}],"conflicts":["2-a"],)"
              R"("deleted":true,"doc":{"a":2,"z":1},"id":"x","seq":"7-g"}]})");
    // A stream row has its own fixed order, with seq first and conflicts last, but the document
    // inside it is still sorted. The newline ends the row.
    EXPECT_EQ(format_feed_row(FeedMode::continuous, deleted),
              R"({"seq":"7-g","id":"x","changes":[{"rev":"2-b"}],"deleted":true,"doc":{"a":2,"z":1},)"
              R"("conflicts":["2-a"]})"
              "\n");
    // A row that is not deleted and has neither document nor conflicts leaves those members out
    // altogether. The quote in the id makes the escaping visible.
    ChangeRow live{Seq(3), "a\"b", {{"1-a"}}, false, std::nullopt, std::nullopt};
    // The text written straight from the rows is the text of the reply object.
    ChangeRow nested{Seq(9), "ü", {{"1-a"}, {"1-b"}}, false, J(R"({"z":{"y":[1,{"b":0,"a":"\u00e7"}]},"_id":"ü"})"),
                     std::vector<std::string>{}};
    // The empty list covers the brackets without a row between them, the other one the commas
    // between rows and a conflicts list that is present but empty.
    for (const auto& rows : {std::vector<ChangeRow>{}, std::vector<ChangeRow>{deleted, live, nested}}) {
        EXPECT_EQ(changes_reply_text(rows, Seq(std::string("9-x")), 4),
                  reply_text(changes_reply_object(rows, Seq(std::string("9-x")), 4)));
        // Repeats the comparison with a numeric last_seq, which is written bare where the text
        // form is quoted.
        EXPECT_EQ(changes_reply_text(rows, Seq(12), 0), reply_text(changes_reply_object(rows, Seq(12), 0)));
    }
    EXPECT_EQ(format_feed_row(FeedMode::eventsource, live),
              "data: {\"seq\":3,\"id\":\"a\\\"b\",\"changes\":[{\"rev\":\"1-a\"}]}\nid: 3\n\n");
    // The id line carries the seq as JSON, so a text seq keeps its quotes there while the number 3
    // above stands bare.
    live.seq = Seq(std::string("3-x"));
    EXPECT_TRUE(format_feed_row(FeedMode::eventsource, live).ends_with("\nid: \"3-x\"\n\n"));
}

// The log is an ordinary document at seq 1, _design/a at 2, design at 3, _design/b at 4 and an
// ordinary one at 5. The document named design shows that the whole _design/ prefix is needed to
// pass.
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
    // The batch stops at the row that fills the limit, so the next request can start from seq 2
    // and still find _design/b. Seqs 3, 4 and 5 are what is pending.
    EXPECT_EQ(first->last_seq, Seq(2));
    EXPECT_EQ(testing::run(count_pending(context().db, request, *first)), 3u) << "ordinary documents count too";

    request.limit.reset();
    auto all = testing::run(fetch_changes_batch(context(), request));
    ASSERT_EQ(all->results.size(), 2u);
    // Without a limit last_seq moves past the filtered-out row at seq 5, so a client does not go
    // through it again.
    EXPECT_EQ(all->last_seq, Seq(5));

    request.limit = 0;
    request.since = Seq(1);
    auto none = testing::run(fetch_changes_batch(context(), request));
    EXPECT_TRUE(none->results.empty());
    // Limit 0 takes no row, and the position stays at the since of the request.
    EXPECT_EQ(none->last_seq, Seq(1));
}

TEST_F(ChangesReplies, StreamedAnswersNameTheirContentType) {
    // Nothing is written first: a longpoll streams its answer when it has no rows yet, and would
    // be a direct reply otherwise.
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
    // The first batch is read before an answer is chosen, so even a continuous feed can still
    // report the failure as an error.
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
    // Lets the read of the rows succeed and fails the one that counts. Two rows are in fact
    // pending, but the reply still goes out with its row and a zero.
    adapter->fail_changes_after = 1;
    EXPECT_EQ(direct(request), fmt::format(R"({{"last_seq":1,"pending":0,"results":[{}]}})", row(0, 1)));
}

// A reply longer than a page goes out page by page: the same bytes as the reply read whole, with no read of more
// than a page of rows, so the server's memory follows the page and not the reply's length.
TEST_F(ChangesReplies, ALongReplyHoldsOnePageAndKeepsItsBytes) {
    write(23, 0);
    // Documents written again, so the change log has gaps and some rows move to the end.
    write(3, 4);
    auto params = [](ChangesParams p) { return p; };
    const std::vector<ChangesParams> cases{
        params({.since = "0"}),
        params({.since = "0", .include_docs = true, .conflicts = true}),
        params({.since = "2", .style = "all_docs"}),
        params({.since = "0", .limit = 11}),
        params({.since = "0", .limit = 26}),
        params({.since = "0", .limit = 40, .include_docs = true}),
        params({.since = "0", .doc_ids = R"(["d001","d002","d003","d005","d009","d010","d020","d004"])",
                .filter = "_doc_ids"}),
        params({.since = "0", .include_docs = true, .filter = "_selector", .selector = R"({"n":{"$gt":2}})"}),
        params({.since = "0", .limit = 9, .filter = "_selector", .selector = R"({"n":{"$lt":20}})"}),
        params({.since = "0", .filter = "_selector", .selector = R"({"n":{"$in":[1,2,3,4,5,6]}})"}),
    };
    for (const auto& p : cases) {
        for (FeedMode mode : {FeedMode::normal, FeedMode::longpoll}) {
            SCOPED_TRACE(fmt::format("since {} limit {} selector {}", p.since.value_or(""), p.limit.value_or(0),
                                     p.selector.value_or("")));
            // The reference body, read with the fixture's own page size. It has to come back as a
            // direct reply, which direct() checks.
            const auto whole = direct(request(mode, p));
            // Drops the queries of the reference read, so that the limits checked below belong to
            // the paged read alone.
            adapter->queries.clear();
            auto paged_context = context();
            // With 4 rows to a page the 23 documents need six pages, and the limit of 9 ends
            // inside a third one.
            paged_context.reply_page_rows = 4;
            boost::asio::io_context io;
            auto answer = testing::run(io, respond_changes(request(mode, p), paged_context));
            ASSERT_TRUE(answer);
            std::string bytes;
            // Both forms are accepted here, since the bytes have to be the same either way. An
            // empty result from next() marks the end of the pages.
            if (auto* reply = std::get_if<DirectReply>(&*answer)) {
                bytes = reply->body;
            } else {
                auto* paged = std::get_if<PagedReply>(&*answer);
                ASSERT_NE(paged, nullptr);
                EXPECT_EQ(paged->content_type, "application/json");
                while (auto piece = testing::run(io, paged->pages.next())) bytes += *piece;
            }
            EXPECT_EQ(bytes, whole);
            // The test store counts what is pending by reading the change log without a limit (or documents).
            for (const auto& query : adapter->queries) {
                // Excuses counting reads in cases that set a limit. A case without one has no such
                // excuse, and its reads must all be bounded.
                if (p.limit && !query.include_docs && !query.limit) continue;
                ASSERT_TRUE(query.limit) << "a read of every row at once";
                EXPECT_LE(*query.limit, 500u) << "a read past the selector's own batch";
            }
        }
    }
}

TEST_F(ChangesReplies, AClientThatGoesAwayEndsTheRead) {
    write(30, 0);
    auto paged_context = context();
    paged_context.reply_page_rows = 4;
    boost::asio::io_context io;
    auto answer = testing::run(io, respond_changes(request(FeedMode::normal, {.include_docs = true}), paged_context));
    ASSERT_TRUE(answer);
    auto& pages = std::get<PagedReply>(*answer).pages;
    auto head = testing::run(io, pages.next());
    ASSERT_TRUE(head);
    // The head comes as a piece of its own and already holds last_seq and pending, so both are
    // settled before the rows are sent.
    EXPECT_EQ(*head, R"({"last_seq":30,"pending":0,"results":[)");
    // Takes a piece of rows first, so the client leaves in the middle of the reply and not before
    // it.
    ASSERT_TRUE(testing::run(io, pages.next()));
    const int reads = adapter->changes_calls;
    pages.gone().cancel();
    EXPECT_FALSE(testing::run(io, pages.next()));
    // Asking again after the end gives the end again, with no further read.
    EXPECT_FALSE(testing::run(io, pages.next()));
    EXPECT_EQ(adapter->changes_calls, reads) << "no page read after the client left";
}

TEST_F(ChangesReplies, AContinuousFeedReadsAPageAtATime) {
    write(10, 0);
    auto paged_context = context();
    paged_context.reply_page_rows = 3;
    auto request = this->request(FeedMode::continuous, {.timeout = 0});
    auto answer = testing::run(respond_changes(request, paged_context));
    ASSERT_TRUE(answer);
    auto& feed = std::get<StreamedReply>(*answer).feed;
    std::vector<std::string> ids;
    // Ten rows at 3 to a page take at least four reads, yet each call of next() hands out a single
    // row that parses by itself.
    for (int i = 0; i < 10; ++i) {
        auto piece = testing::run(feed.next());
        ASSERT_TRUE(piece);
        ids.push_back(J(*piece).at("id").as_string().c_str());
    }
    EXPECT_EQ(ids.front(), "d000");
    EXPECT_EQ(ids.back(), "d009");
    for (const auto& query : adapter->queries) {
        ASSERT_TRUE(query.limit);
        EXPECT_LE(*query.limit, 3u);
    }
}

}  // namespace
}  // namespace dorvikdb::changes
