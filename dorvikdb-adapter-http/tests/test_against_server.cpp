// The adapter against our own document server on loopback: every operation the replication and the facade
// call, as a real peer answers it.
#include "support.hpp"

#include "loopback.hpp"

#include <common/json.hpp>

#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::testing {
namespace {

namespace json = boost::json;
using server::testing::LoopbackServer;

// The port is taken from the running server, so this can be called only once the server is
// listening.
std::string database_url(const LoopbackServer& server) {
    return "http://127.0.0.1:" + std::to_string(server.server->port()) + "/alldata";
}

// Throws on a text that is not a document, so a mistake in a test's literal ends the test at once
// instead of showing up as an odd reply later.
Document doc_of(std::string_view text) {
    auto doc = Document::from_json(json::parse(text));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

// Collects "what: outcome" lines, so one failing step names itself.
struct Steps {
    std::vector<std::string> lines;
    template <class T>
    bool check(std::string what, const std::expected<T, DbError>& result) {
        // The line is recorded for success and failure alike, before the caller decides whether to
        // go on. The assertions print these lines, which shows how far a run got.
        lines.push_back(what + ": " + (result ? "ok" : result.error().message()));
        return result.has_value();
    }
};

// One pass through the document operations against a single database. The steps build on each
// other: revisions from the first write are used by the diff and the bulk read, and the counts
// expected later depend on what was stored before. Each step adds a short text to the summary,
// which is compared as a whole and in order, so a step that is skipped or fails shows as a missing
// or different entry.
TEST(HttpAdapterAgainstServer, DocumentsChangesAndDiffsRoundTrip) {
    LoopbackServer server;
    RemoteRun remote;
    Steps steps;
    // The lambda is moved into the driving coroutine's frame, so it outlives every suspension of
    // its body; steps is captured by reference and lives in the test itself.
    auto summary = remote.run(database_url(server), [&](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        auto id = co_await adapter.id();
        // Asked twice because the id has to stay the same from call to call; the two answers are
        // compared below.
        auto again = co_await adapter.id();
        if (steps.check("id", id) && again)
            out.push_back(id->ends_with("alldata") && *id == *again ? "stable id" : *id);

        // The slash in "b/c" makes the later read prove that an id travels as one path segment.
        std::vector<Document> docs = {doc_of(R"({"_id":"a","n":1})"), doc_of(R"({"_id":"b/c","n":2})")};
        auto written = co_await adapter.bulk_docs(std::move(docs), NEW_EDITS);
        // Without the written documents the remaining steps have nothing to work on, so the body
        // leaves early with the short summary, which then fails the comparison.
        if (!steps.check("bulk_docs", written)) co_return out;
        // The && makes a bool, which to_string prints as 1 only when both documents were accepted.
        out.push_back(std::to_string(written->size()) + " written, ok " +
                      std::to_string(written->at(0).ok && written->at(1).ok));
        // Needed again for the diff and the bulk read, both of which must name a revision the
        // server really has.
        const std::string rev_a = written->at(0).rev.value_or("");

        auto read = co_await adapter.get("b/c", NO_OPTIONS);
        if (steps.check("get", read)) out.push_back(read->id + " " + common::json::to_string(read->body));
        // Failure is the expected outcome, so the error's text goes into the summary and the step
        // is not recorded through check.
        auto missing = co_await adapter.get("nope", NO_OPTIONS);
        out.push_back(missing ? "found nope" : missing.error().message());

        // Document "a" already exists and this one names no revision, so the server must refuse
        // it. The call as a whole still succeeds; the conflict stands in the result of the single
        // document.
        std::vector<Document> stale = {doc_of(R"({"_id":"a","n":9})")};
        auto conflict = co_await adapter.bulk_docs(std::move(stale), NEW_EDITS);
        if (steps.check("conflict write", conflict))
            out.push_back(std::string(conflict->at(0).error_name().value_or("no error")));

        auto info = co_await adapter.info();
        if (steps.check("info", info)) out.push_back(std::to_string(info->doc_count) + " documents");

        // With include_docs each row has to bring its document along. Rows are sorted by key, so
        // "a" comes before "b/c".
        AllDocsOptions listing{.include_docs = true};
        auto all = co_await adapter.all_docs(listing);
        if (steps.check("all_docs", all)) {
            out.push_back(std::to_string(all->total_rows) + " rows, first " + all->rows.at(0).key + " with doc " +
                          std::to_string(all->rows.at(0).doc.has_value()));
        }

        // Sequence 0 lies before the first write, so the feed covers the whole database, with one
        // entry per document: 2.
        ChangesQuery query{.since = Seq(0)};
        auto feed = co_await adapter.changes(std::move(query));
        if (steps.check("changes", feed)) out.push_back(std::to_string(feed->results.size()) + " changes");

        // Offers one revision the server has and one that was never written; only the invented
        // 9-... revision may come back as missing.
        RevsDiffRequest diff_request{{"a", {rev_a, "9-0123456789abcdef0123456789abcdef"}}};
        auto diff = co_await adapter.revs_diff(std::move(diff_request));
        if (steps.check("revs_diff", diff)) out.push_back("missing " + diff->at("a").missing.at(0));

        std::vector<BulkGetItem> items = {{"a", rev_a}};
        auto fetched = co_await adapter.bulk_get(std::move(items));
        if (steps.check("bulk_get", fetched)) {
            const auto& entry = fetched->results.at(0).docs.at(0);
            // ok is tested before it is read, because an entry may hold an error instead.
            // Comparing _rev shows that the named revision was returned and not just any document
            // with that id.
            const bool asked = entry.ok && entry.ok->at("_rev").as_string() == rev_a;
            out.push_back(asked ? "fetched the asked revision" : "not fetched");
        }

        // The ids in _revisions run from newest to oldest, counting down from start: here
        // 2-bbbb... and its parent 1-aaaa...
        std::vector<Document> replicated = {doc_of(
            R"({"_id":"r","_rev":"2-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","_revisions":{"start":2,"ids":["bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]},"v":1})")};
        // With new_edits off the server stores the given revision as it is instead of making a new
        // one, as replication needs; the read below must therefore show 2-bbbb... again.
        BulkDocsOptions replica{.new_edits = false};
        auto copied = co_await adapter.bulk_docs(std::move(replicated), replica);
        if (steps.check("replicated write", copied)) {
            GetOptions with_revs{.revs = true};
            auto copy = co_await adapter.get("r", with_revs);
            if (steps.check("replicated read", copy)) out.push_back("replicated " + copy->rev->to_string());
        }
        co_return out;
    });
    EXPECT_EQ(summary,
              (std::vector<std::string>{"stable id", "2 written, ok 1", R"(b/c {"n":2})", "not found: missing",
                                        "conflict", "2 documents", "2 rows, first a with doc 1", "2 changes",
                                        "missing 9-0123456789abcdef0123456789abcdef", "fetched the asked revision",
                                        "replicated 2-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}))
        << ::testing::PrintToString(steps.lines);
}

// Covers what the first test leaves out: local documents, attachments, the security document,
// waiting for changes, and removing the database. The order matters: the attachment steps need the
// revision from the document write, the quiet wait needs a sequence taken after the last write,
// and destroy comes at the end because it discards everything the earlier steps stored.
TEST(HttpAdapterAgainstServer, LocalDocumentsAttachmentsSecurityAndTheLongPoll) {
    LoopbackServer server;
    RemoteRun remote;
    Steps steps;
    auto summary =
        remote.run(database_url(server), [&](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
            std::vector<std::string> out;
            auto checkpoint = json::parse(R"({"last_seq":3,"session_id":"s"})");
            if (steps.check("put_local", co_await adapter.put_local("cp/1", checkpoint))) {
                auto stored = co_await adapter.get_local("cp/1");
                if (steps.check("get_local", stored)) {
                    // The document was written under the plain id "cp/1"; the stored _id carries
                    // the _local/ prefix.
                    out.push_back(std::string(stored->at("_id").as_string()) + " " +
                                  std::to_string(stored->at("last_seq").as_int64()));
                    // The update starts from the copy that was read, so members the server added
                    // to it, such as its revision, are sent back with the new last_seq.
                    auto next = *stored;
                    next.as_object()["last_seq"] = 4;
                    steps.check("put_local again", co_await adapter.put_local("cp/1", next));
                }
                steps.check("remove_local", co_await adapter.remove_local("cp/1"));
                auto gone = co_await adapter.get_local("cp/1");
                out.push_back(gone ? "still there" : gone.error().message());
                // A second removal has to fail, and the kind of the error is checked here, not its
                // message.
                auto absent = co_await adapter.remove_local("cp/1");
                out.push_back(absent ? "removed twice" : std::string(error_name(absent.error().kind())));
            }

            std::vector<Document> docs = {doc_of(R"({"_id":"d","n":1})")};
            auto written = co_await adapter.bulk_docs(std::move(docs), NEW_EDITS);
            if (!steps.check("bulk_docs", written)) co_return out;
            // The explicit length keeps the leading zero byte, at which a string built from the
            // bare literal would end. Byte 0xFF cannot occur in UTF-8, so a path that treated the
            // attachment as text would alter it.
            const std::string bytes("\x00\x01binary\xff", 9);
            // The space in the name has to survive the URL. The document's current revision goes
            // along, as attaching is an update of the document.
            auto attached = co_await adapter.put_attachment("d", "a b.bin", written->at(0).rev.value_or(""), bytes,
                                                            "application/octet-stream");
            if (steps.check("put_attachment", attached)) {
                auto read = co_await adapter.get_attachment("d", "a b.bin", LATEST);
                if (steps.check("get_attachment", read)) out.push_back(*read == bytes ? "same bytes" : "other bytes");
                // Attaching gave the document a new revision, so the removal must name that one;
                // the revision from the first write is out of date by now.
                auto removed = co_await adapter.remove_attachment("d", "a b.bin", attached->rev.value_or(""));
                if (steps.check("remove_attachment", removed))
                    out.push_back(removed->ok ? "attachment removed" : "kept");
            }

            SecurityDocument security;
            security.members.roles = {"tezgaro:lan"};
            // A member beyond the known ones, to show that such extras survive writing and reading
            // back.
            security.extra["note"] = "kept";
            steps.check("put_security", co_await adapter.put_security(security));
            auto read_back = co_await adapter.get_security();
            if (steps.check("get_security", read_back))
                out.push_back(read_back == security ? "same security" : "other");

            auto info = co_await adapter.info();
            if (!steps.check("info", info)) co_return out;
            // Waits from the current sequence with no write following, so the short limit of 50 ms
            // has to run out.
            auto quiet = co_await adapter.wait_for_change(info->update_seq, std::chrono::milliseconds(50));
            if (steps.check("quiet wait", quiet))
                out.push_back(*quiet == WaitOutcome::TimedOut ? "timed out" : "changed");
            // Changes already exist after sequence 0, so this wait should answer at once; the 25
            // seconds are only an upper bound.
            auto busy = co_await adapter.wait_for_change(Seq(0), std::chrono::seconds(25));
            if (steps.check("busy wait", busy)) out.push_back(*busy == WaitOutcome::Changed ? "changed" : "timed out");

            steps.check("compact", co_await adapter.compact());
            steps.check("destroy", co_await adapter.destroy());
            // After destroy the adapter is still usable: this call is expected to report a
            // database with 0 documents, not an error.
            auto fresh = co_await adapter.info();
            if (steps.check("info after destroy", fresh))
                out.push_back("recreated with " + std::to_string(fresh->doc_count));
            co_return out;
        });
    EXPECT_EQ(
        summary,
        (std::vector<std::string>{"_local/cp/1 3", "not found: missing", "not_found", "same bytes",
                                  "attachment removed", "same security", "timed out", "changed", "recreated with 0"}))
        << ::testing::PrintToString(steps.lines);
}

}  // namespace
}  // namespace dorvikdb::testing
