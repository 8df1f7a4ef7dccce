// Bulk writes that carry business-day events, through the gate to the real document server with the guard: the
// sub-batches it sends, the rows it joins, the batches it leaves whole, and the sub-replies it cannot join.
#include "gate_support.hpp"

#include "backend/router/bulk_result_order.hpp"
#include "backend/router/bulk_split.hpp"

#include <pos_guard/classify.hpp>

#include <gtest/gtest.h>

namespace tezgaro::backend {
namespace {

using namespace testing;
namespace json = boost::json;

// Checks the splitting of bulk writes along two routes. GatedServer runs the whole path, from the
// head check to the stored changes, and its `seen` list shows the sub-requests that arrived.
// ScriptedServer takes the document server's place where a test needs replies chosen in advance,
// and split() then calls the splitter directly, without gate or lock. Two orders are compared
// throughout: changed_ids() gives the order of storing, row_ids() the order of the answer. Bodies
// are built as text, so broken JSON and the spelling of a number reach the reader unchanged.
constexpr std::string_view O = "business-day-event:o1";
constexpr std::string_view C = "business-day-event:c1";

// Both arguments go in raw, so `extra` must begin with its own comma: batch({"5"}, ",\"x\":1")
// gives {"docs":[5],"x":1}.
std::string batch(const std::vector<std::string>& docs, std::string_view extra = "") {
    std::string body = R"({"docs":[)";
    for (size_t i = 0; i < docs.size(); ++i) body += (i ? "," : "") + docs[i];
    return body + "]" + std::string(extra) + "}";
}

std::string plain(std::string_view id) { return fmt::format(R"({{"_id":"{}","tip":"not"}})", id); }

// The letter follows the number, so two revisions differ in both parts: rev(1) is "1-" and 32
// times "b", rev(2) is "2-" and 32 times "c". Up to 5 the letter is still a hexadecimal digit.
std::string rev(int n) { return fmt::format("{}-{}", n, std::string(32, static_cast<char>('a' + n))); }

// A document as a replicating peer sends it.
std::string replicated(std::string_view id, int n, std::string_view members = "") {
    // `members` stands raw in front of `_id`, so one that is not empty must end with a comma.
    return fmt::format(R"({{{}"_id":"{}","_rev":"{}"}})", members, id, rev(n));
}

// One string for each sub-request, its ids joined by commas: "A,B" is one sub-batch of two
// documents, while "A" and "B" as separate entries are two sub-batches.
std::vector<std::string> ids_of(const std::vector<GatedServer::Seen>& seen) {
    std::vector<std::string> out;
    for (const auto& s : seen) {
        std::string ids;
        const json::value body = json::parse(s.request.body);
        for (const auto& doc : body.at("docs").as_array()) {
            ids += (ids.empty() ? "" : ",") + std::string(doc.at("_id").as_string());
        }
        out.push_back(ids);
    }
    return out;
}

std::vector<std::string> row_ids(const Reply& reply) {
    std::vector<std::string> out;
    const json::value rows = json::parse(reply.body);
    for (const auto& row : rows.as_array()) out.emplace_back(row.at("id").as_string());
    return out;
}

// Answers each sub-batch with the next scripted reply.
struct ScriptedServer {
    std::vector<Reply> replies;
    std::vector<Request> sent;
    SubBatchSender sender() {
        // The lambda is a coroutine that reaches `this` through its closure, so the sender and the
        // ScriptedServer must both outlive the write. A temporary sender passed to split() does,
        // because run() finishes inside that call.
        return [this](Request request, boost::json::value) -> boost::asio::awaitable<Reply> {
            sent.push_back(std::move(request));
            // The request is stored first, so the first one takes reply 0. A sub-batch beyond the
            // script makes at() throw instead of getting an invented answer.
            co_return replies.at(sent.size() - 1);
        };
    }
};

// An empty result means that the batch was left whole.
std::optional<Reply> split(const std::string& body, const SubBatchSender& send) {
    return run(split_bulk_docs(json_request("POST", "/alldata/_bulk_docs", body), read_bulk_body(body), send));
}

TEST(BulkSplit, TheLockIsChosenByTheSameRuleAsTheGuards) {
    // The gate's answer is compared with the guard's, not with a listed one, so a change of the
    // rule on one side alone shows up here. The bodies cover broken and empty text, `docs` of the
    // wrong type, an event outside `docs`, an array at the top, and 1200 nested arrays.
    const std::string bodies[] = {
        "{not json",
        "",
        "{\"docs\":[" + plain("A") + "," + open_json(O) + "]}",
        "{\"docs\":[" + plain("A") + "]}",
        "{\"docs\":[5,\"x\"]}",
        "{\"docs\":{}}",
        open_json(O),
        R"({"docs":{},"eventType":"business_day_closed"})",
        R"({"docs":[],"eventType":"business_day_closed"})",
        R"({"type":"business_day_event"})",
        R"([{"_id":"business-day-event:x"}])",
        plain("A"),
        std::string(1200, '[') + std::string(1200, ']'),
    };
    for (const std::string& body : bodies) {
        // The message is cut because the nested body is 2400 characters long.
        EXPECT_EQ(holds_business_day_event(read_bulk_body(body)), pos_guard::body_has_business_day_event(body))
            << body.substr(0, 80);
    }
}

TEST(BulkSplit, DayTransitionsAreWrittenInDayOrderAndAnsweredInTheClientsOrder) {
    GatedServer server;
    Request request = json_request(
        "POST", "/alldata/_bulk_docs?x=1",
        batch({plain("A"), open_json(O), plain("B"), close_json(C, O), plain("D")}, R"(,"all_or_nothing":true)"));
    // These three headers describe the client's own transfer and would be wrong on a sub-batch,
    // whose body is shorter and already complete. X-Kasa stands for the headers that must pass
    // through.
    request.headers.add("Content-Length", std::to_string(request.body.size()));
    request.headers.add("Transfer-Encoding", "chunked");
    request.headers.add("Expect", "100-continue");
    request.headers.add("X-Kasa", "2");
    const Reply reply = server.call(std::move(request));

    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(reply.headers.get("content-type"), "application/json");
    EXPECT_EQ(row_ids(reply), (std::vector<std::string>{"A", std::string(O), "B", std::string(C), "D"}));
    const json::value rows = json::parse(reply.body);
    for (const auto& row : rows.as_array()) EXPECT_EQ(row.at("ok"), true) << row;
    // The opening overtakes A, which the client put before it, so that A is stored inside the day.
    // B joins A in one sub-batch, the close follows both, and D stays behind the close.
    EXPECT_EQ(server.changed_ids(), (std::vector<std::string>{std::string(O), "A", "B", std::string(C), "D"}));

    EXPECT_EQ(ids_of(server.seen), (std::vector<std::string>{std::string(O), "A,B", std::string(C), "D"}));
    for (const auto& seen : server.seen) {
        const Request& sub = seen.request;
        EXPECT_EQ(sub.query, "x=1");
        // One member means `docs` alone: the client's all_or_nothing is dropped.
        EXPECT_EQ(json::parse(sub.body).as_object().size(), 1u) << "only the documents travel: " << sub.body;
        ASSERT_TRUE(seen.body_value) << "each sub-batch reaches the server already read: " << sub.body;
        EXPECT_EQ(*seen.body_value, json::parse(sub.body));
        // Comparing the whole list, not one value, also catches the client's old length left
        // beside the new one.
        EXPECT_EQ(sub.headers.all("content-length"), std::vector<std::string_view>{std::to_string(sub.body.size())});
        EXPECT_FALSE(sub.headers.contains("transfer-encoding"));
        EXPECT_FALSE(sub.headers.contains("expect"));
        EXPECT_EQ(sub.headers.get("x-kasa"), "2");
        EXPECT_EQ(sub.headers.get("content-type"), "application/json");
    }
}

TEST(BulkSplit, AnOrdinaryDocumentBeforeAnOpeningIsWrittenAfterItAndAnsweredFirst) {
    GatedServer server;
    const Reply reply =
        server.call("POST", "/alldata/_bulk_docs", batch({plain("A"), open_json(O)}, R"(,"new_edits":true)"));
    ASSERT_EQ(reply.status, 201) << reply.body;
    EXPECT_EQ(row_ids(reply), (std::vector<std::string>{"A", std::string(O)}));
    EXPECT_EQ(server.changed_ids(), (std::vector<std::string>{std::string(O), "A"}));
    ASSERT_EQ(server.seen.size(), 2u);
    const json::value first = json::parse(server.seen[0].request.body);
    // Unlike all_or_nothing, a new_edits given by the client goes along with the sub-batch.
    EXPECT_EQ(first.at("new_edits"), true);
}

TEST(BulkSplit, ARefusedDayEventKeepsItsRowAndTheRestIsStored) {
    GatedServer server;
    // The store holds no opening o1 for this close to target, so the guard refuses it. The refusal
    // is a row inside a successful reply, which is why the rows can still be joined under 201.
    const Reply reply = server.call("POST", "/alldata/_bulk_docs", batch({plain("E"), close_json(C, O)}));
    ASSERT_EQ(reply.status, 201) << reply.body;
    const json::value rows = json::parse(reply.body);
    ASSERT_EQ(rows.as_array().size(), 2u);
    EXPECT_EQ(rows.at(0).at("id"), "E");
    EXPECT_EQ(rows.at(0).at("ok"), true);
    EXPECT_EQ(rows.at(1).at("id").as_string(), C);
    EXPECT_EQ(rows.at(1).at("error"), "forbidden");
    EXPECT_FALSE(rows.at(1).at("reason").as_string().empty());
    EXPECT_EQ(server.changed_ids(), std::vector<std::string>{"E"});

    // Two openings are two sub-batches: the second is the guard's to refuse, in its own row.
    GatedServer twice;
    const Reply second =
        twice.call("POST", "/alldata/_bulk_docs", batch({open_json(O), open_json("business-day-event:o2")}));
    ASSERT_EQ(second.status, 201) << second.body;
    EXPECT_EQ(twice.seen.size(), 2u);
    const json::value rows_twice = json::parse(second.body);
    EXPECT_EQ(rows_twice.at(1).at("error"), "forbidden");
}

TEST(BulkSplit, BatchesThatCannotBeSplitSafelyAreLeftWhole) {
    const std::string open = open_json(O);
    // The value goes in as text because its spelling counts: 1.0 and 1e0 equal 1, yet neither is
    // written as an integer, and both keep the batch whole.
    auto revisions = [](std::string_view value) { return fmt::format(R"({{"_id":"A","_revisions":{}}})", value); };
    // The first four have no object with a `docs` array. Then come a new_edits that is text, a
    // lone document, an entry that is no object and an id beginning with "_". With new_edits
    // false, A has no revision at all, or one whose start is not an integer from 0 up, or whose
    // ids are not a filled array of strings.
    const std::string bodies[] = {
        "{not json",
        "[" + open + "]",
        R"({"doc":[)" + open + "]}",
        R"({"docs":)" + open + "}",
        batch({plain("A"), open}, R"(,"new_edits":"false")"),
        batch({open}),
        batch({plain("A"), open, "5"}),
        batch({R"({"_id":"_bad"})", open}),
        batch({plain("A"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":1.0,"ids":["a"]})"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":1e0,"ids":["a"]})"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":-1,"ids":["a"]})"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":1,"ids":[]})"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":1,"ids":[7]})"), replicated(O, 1)}, R"(,"new_edits":false)"),
        batch({revisions(R"({"start":1})"), replicated(O, 1)}, R"(,"new_edits":false)"),
    };
    for (const std::string& body : bodies) {
        ScriptedServer scripted;
        const auto reply = split(body, scripted.sender());
        EXPECT_FALSE(reply) << body;
        // The decision must fall before the first send: a batch that is partly sent and then
        // passed on whole would be written twice.
        EXPECT_TRUE(scripted.sent.empty()) << body;
    }
    // Zero is the lowest start accepted, next to the refused -1 above. The rule is asked directly,
    // since a lone document without a day event would not be split in any case.
    const json::value zero_start = json::parse(batch({revisions(R"({"start":0,"ids":["a"]})")}));
    EXPECT_TRUE(batch_is_splittable(zero_start.at("docs").as_array(), false));

    // Left whole, the batch reaches the document server as it came, which tells the client what is wrong.
    GatedServer server;
    const std::string unrevised = batch({plain("A"), replicated(O, 1)}, R"(,"new_edits":false)");
    const Reply reply = server.call("POST", "/alldata/_bulk_docs", unrevised);
    EXPECT_EQ(reply.status, 400) << reply.body;
    ASSERT_EQ(server.seen.size(), 1u);
    EXPECT_EQ(server.seen[0].request.body, unrevised);
    // No free permit means that the gate held the day lock exclusively: a batch left whole still
    // counts as one with a day event.
    EXPECT_EQ(server.seen[0].free_permits, 0u);
}

TEST(BulkSplit, AReplicatedBatchWithADayEventIsSplitAndItsEmptyRepliesJoinToNothing) {
    GatedServer server;
    const std::string rev = R"("_rev":"1-0123456789abcdef0123456789abcdef")";
    const std::string open = open_json(O);
    // The two documents carry their revision in the two accepted ways: A in `_rev`, the opening in
    // `_revisions`, added by cutting off its closing brace and writing on.
    const std::string body = batch(
        {fmt::format(R"({{"_id":"A",{}}})", rev),
         open.substr(0, open.size() - 1) + R"(,"_revisions":{"start":1,"ids":["0123456789abcdef0123456789abcdef"]}})"},
        R"(,"new_edits":false)");
    const Reply reply = server.call("POST", "/alldata/_bulk_docs", body);
    EXPECT_EQ(reply.status, 201);
    // A replicated write reports no row for a document it stored, so two empty arrays join to an
    // empty one under 201.
    EXPECT_EQ(reply.body, "[]");
    EXPECT_EQ(ids_of(server.seen), (std::vector<std::string>{std::string(O), "A"}));
    const json::value first = json::parse(server.seen[0].request.body);
    // Without this member the server would take the sub-batch as ordinary edits and not store the
    // revisions as given.
    EXPECT_EQ(first.at("new_edits"), false);
    EXPECT_EQ(server.changed_ids(), (std::vector<std::string>{std::string(O), "A"}));
}

TEST(BulkSplit, ReplicatedRowsFindTheirDocumentsByIdAndRev) {
    // The third field is the document's place in the client's batch, the fourth says that the key
    // is still free. A match uses its key up, so the cases below share this list and depend on
    // their order.
    std::vector<DocKey> keys = {
        {"a", "1-x", 0, true},
        {"a", "2-y", 1, true},
        {std::nullopt, std::nullopt, 2, true},
        {"b", std::nullopt, 3, true},
    };
    struct Case {
        std::string_view row;
        uint64_t position;
    };
    // The first row takes "2-y" exactly and the second falls back to key 0, so the third finds no
    // free "a", although "1-x" was key 0's own revision. Likewise the first "b" row takes the key
    // without a revision and leaves none for the last.
    const Case cases[] = {
        {R"({"id":"a","rev":"2-y","error":"conflict"})", 1},
        {R"({"id":"a","rev":"9-z"})", 0},  // no free key with that rev: the first free one with the id
        {R"({"id":"a","rev":"1-x"})", UNMATCHED_POSITION},
        {R"({"error":"bad"})", 2},  // an absent id matches an absent id
        {R"({"id":"q"})", UNMATCHED_POSITION},
        {R"({"id":"b","rev":"1-b"})", 3},
        {R"({"id":"b"})", UNMATCHED_POSITION},
    };
    for (const Case& c : cases) EXPECT_EQ(match_reply_row(keys, json::parse(c.row)), c.position) << c.row;
}

// The text is passed on unread, so a test can also send rows that are not valid JSON.
Reply rows_reply(std::string rows) { return dorvikdb::server::json_text_reply(201, std::move(rows)); }

TEST(BulkSplit, ReplicatedRowsAreOrderedByPositionWithUnmatchedRowsLast) {
    // Sub-batches [O], [A, B at two revisions], [C].
    const std::string body =
        batch({replicated("A", 1), replicated(O, 1, R"("eventType":"business_day_opened",)"), replicated("B", 1),
               replicated("B", 2), replicated(C, 1, R"("eventType":"business_day_closed",)")},
              R"(,"new_edits":false)");
    // The positions are A 0, the opening 1, B 2 and 3, the close 4. The row with rev(2) takes 3,
    // the B row without a revision then takes the free 2, and the close's row gets 4. "ghost"
    // matches nothing and goes last, although it arrived before the close's row.
    ScriptedServer scripted{{rows_reply("[]"),
                             rows_reply(fmt::format(R"([{{"id":"B","rev":"{}","error":"y"}},{{"id":"B","error":"w"}},)"
                                                    R"({{"id":"ghost","error":"x"}}])",
                                                    rev(2))),
                             rows_reply(fmt::format(R"([{{"id":"{}","error":"forbidden"}}])", C))}};
    const auto reply = split(body, scripted.sender());
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 201);
    // Each row as the server wrote it.
    EXPECT_EQ(reply->body,
              fmt::format(R"([{{"id":"B","error":"w"}},{{"id":"B","rev":"{}","error":"y"}},)"
                          R"({{"id":"{}","error":"forbidden"}},{{"id":"ghost","error":"x"}}])",
                          rev(2), C));
}

TEST(BulkSplit, ASubBatchReplyThatCannotBeJoinedEndsTheWriteWithItsError) {
    const std::string body = batch({plain("A"), open_json(O), plain("B")});  // [O], [A, B]
    Reply refused = dorvikdb::server::json_text_reply(403, R"({"error":"forbidden","reason":"no"})");
    refused.headers.add("X-Guard", "1");
    struct Case {
        std::string_view what;
        Reply second;
        uint16_t status;
        std::string body;
    };
    const std::string ok = R"([{"id":"A","ok":true,"rev":"1-a"},{"id":"B","ok":true,"rev":"1-b"}])";
    // Each case replaces the reply to [A, B] after [O] has succeeded. In the last one the rows are
    // valid and just stand behind spaces, so the length alone, one byte over the limit, decides;
    // that error has an empty body.
    const Case cases[] = {
        {"refused as a whole", refused, 403, refused.body},
        {"not an array", rows_reply(R"({"ok":true})"), 500,
         R"({"error":"invalid_sub_batch_response","reason":"Alt _bulk_docs yanıtı ayrıştırılamadı."})"},
        {"not JSON", rows_reply("[{"), 500,
         R"({"error":"invalid_sub_batch_response","reason":"Alt _bulk_docs yanıtı ayrıştırılamadı."})"},
        {"a row short", rows_reply(R"([{"id":"A","ok":true,"rev":"1-a"}])"), 500,
         R"({"error":"sub_batch_length_mismatch","reason":"Alt _bulk_docs yanıt uzunluğu istenen belge sayısıyla uyuşmuyor."})"},
        {"too long", rows_reply(std::string(GATE_BODY_LIMIT + 1, ' ') + ok), 500, ""},
    };
    for (const Case& c : cases) {
        // The third reply is spare: a sub-batch sent again would take it and show up as a third
        // request.
        ScriptedServer scripted{
            {rows_reply(R"([{"id":"business-day-event:o1","ok":true,"rev":"1-o"}])"), c.second, rows_reply(ok)}};
        const auto reply = split(body, scripted.sender());
        ASSERT_TRUE(reply) << c.what;
        EXPECT_EQ(reply->status, c.status) << c.what;
        EXPECT_EQ(reply->body, c.body) << c.what;
        EXPECT_EQ(scripted.sent.size(), 2u) << c.what;
    }
    ScriptedServer headers{{rows_reply("[{}]"), refused}};
    const auto reply = split(body, headers.sender());
    EXPECT_EQ(reply->headers.get("x-guard"), "1") << "the refusal as it came";

    const std::string pushed =
        batch({replicated("A", 1), replicated("B", 1), replicated(O, 1, R"("eventType":"business_day_opened",)")},
              R"(,"new_edits":false)");
    // A replicated reply may have fewer rows than documents, since stored ones are left out, but
    // not more: three rows for A and B end the write, before any matching of ids could excuse the
    // extra one.
    ScriptedServer over{{rows_reply("[]"), rows_reply(R"([{"id":"A"},{"id":"B"},{"id":"C"}])")}};
    const auto too_many = split(pushed, over.sender());
    EXPECT_EQ(too_many->body,
              R"({"error":"sub_batch_length_mismatch",)"
              R"("reason":"Alt _bulk_docs replikasyon yanıtı istenen belge sayısını aşıyor."})");
}

TEST(BulkSplit, ASecondSubBatchRefusedByTheServerLeavesTheFirstWritten) {
    GatedServer server;
    int sent = 0;
    // The first sub-batch goes to the real server and is stored; the second is refused without
    // reaching it. Calling `documents` directly goes round the gate, so no day lock is taken here.
    const SubBatchSender send = [&](Request request, boost::json::value body) -> boost::asio::awaitable<Reply> {
        if (++sent == 2) co_return dorvikdb::server::json_text_reply(403, R"({"error":"forbidden","reason":"no"})");
        co_return co_await server.documents->handle(std::move(request), TILL, std::move(body));
    };
    const std::string body = batch({open_json(O), plain("A"), close_json(C, O)});  // [O], [A], [C]
    const auto reply = split(body, send);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 403);
    // The close is never sent once [A] is refused, and nothing is rolled back: the client gets 403
    // while the opening stays stored.
    EXPECT_EQ(sent, 2);
    EXPECT_EQ(server.changed_ids(), std::vector<std::string>{std::string(O)});
}

}  // namespace
}  // namespace tezgaro::backend
