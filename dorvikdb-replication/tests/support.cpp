/*
 * Puts a scriptable layer between a replication and a real adapter, and gives tests the means to
 * fill databases, compare them and follow events. Where an override counts or records a call, it
 * does so before a hook can answer, so refused calls show up too. What no hook answers goes on to
 * `inner`. The free functions use `run` to drive adapter calls to their end and throw on failure,
 * so a broken setup stops the test at once. For a replication under test, `record_events` collects
 * its events while `run_until` moves virtual time forward.
 */
#include "support.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <stdexcept>

namespace dorvikdb::testing {

namespace {

// Wraps a finished value as an awaitable, so that an override which is no coroutine itself can
// answer at once. The value is a by-value parameter and therefore lives in the coroutine frame
// until it is awaited.
template <typename T>
DbResult<T> ready(std::expected<T, DbError> value) {
    co_return value;
}

}  // namespace

// A failure wins over an override when both are set. The count rises at the call, not when the
// result is awaited.
DbResult<std::string> ScriptedAdapter::id() {
    ++id_calls;
    if (fail_id) return ready<std::string>(std::unexpected(*fail_id));
    if (id_override) return ready<std::string>(*id_override);
    return inner->id();
}

// Answers in the order of the request even when some documents are refused. With A, B, C and B
// refused, `inner` gets A and C, and the answers are A's, the refusal, C's. A failure of the inner
// write as a whole is returned alone, and the refusals are lost with it.
DbResult<std::vector<DocResult>> ScriptedAdapter::bulk_docs(std::vector<Document> docs, BulkDocsOptions options) {
    ++bulk_docs_calls;
    std::vector<std::optional<DocResult>> refused;
    std::vector<Document> passed;
    for (auto& doc : docs) {
        // The hook has to see the document before it is moved into `passed`. An empty slot marks a
        // document that was handed on.
        refused.push_back(refuse ? refuse(doc) : std::nullopt);
        if (!refused.back()) passed.push_back(std::move(doc));
    }
    auto written = co_await inner->bulk_docs(std::move(passed), options);
    if (!written) co_return written;
    std::vector<DocResult> results;
    size_t next = 0;
    // `next` moves on only at empty slots, which keeps the inner answers in step. This needs one
    // inner answer for each document passed, and `at` throws if there are too few.
    for (auto& answer : refused) results.push_back(answer ? std::move(*answer) : std::move(written->at(next++)));
    if (rewrite_bulk_docs) rewrite_bulk_docs(results);
    co_return results;
}

DbResult<ChangesResponse> ScriptedAdapter::changes(ChangesQuery query) {
    // Recorded ahead of the injected failure, so a test sees failed reads as well.
    queries.push_back(query);
    if (before_changes) before_changes();
    if (fail_changes > 0) {
        --fail_changes;
        co_return std::unexpected(DbError::io("injected read failure"));
    }
    co_return co_await inner->changes(std::move(query));
}

DbResult<BulkGetResponse> ScriptedAdapter::bulk_get(std::vector<BulkGetItem> items) {
    auto response = co_await inner->bulk_get(std::move(items));
    if (response && rewrite_bulk_get) rewrite_bulk_get(*response);
    co_return response;
}

// The hook judges the write after it was recorded, so `put_locals` counts attempts, not successes.
// `name` is a view and must stay valid until the write has been awaited.
DbResult<void> ScriptedAdapter::put_local(std::string_view name, boost::json::value doc) {
    put_locals.emplace_back(std::string(name), doc);
    if (put_local_hook) {
        if (auto refused = put_local_hook(name, doc)) co_return std::unexpected(*refused);
    }
    co_return co_await inner->put_local(name, std::move(doc));
}

namespace {
DbResult<WaitOutcome> long_poll(common::async::Clock clock, std::chrono::nanoseconds timeout) {
    co_await clock.sleep_for(std::chrono::duration_cast<common::async::Clock::duration>(timeout));
    co_return WaitOutcome::TimedOut;
}
}  // namespace

// The hook comes first, then the long poll, then the real adapter. A long poll sleeps out its
// timeout even if a change arrives meanwhile.
DbResult<WaitOutcome> ScriptedAdapter::wait_for_change(Seq since, std::chrono::nanoseconds timeout) {
    if (wait_hook) return ready<WaitOutcome>(wait_hook());
    if (long_poll_clock) return long_poll(*long_poll_clock, timeout);
    return inner->wait_for_change(std::move(since), timeout);
}

// Reads the leaves first and then fetches them all in one request. Canonical JSON makes equal
// documents compare equal whatever their member order.
std::map<std::string, std::map<std::string, std::string>> tree_snapshot(Adapter& adapter) {
    ChangesQuery query;
    query.all_leaves = true;
    auto changes = run(adapter.changes(query));
    if (!changes) throw std::runtime_error(changes.error().message());
    std::vector<BulkGetItem> items;
    for (const auto& row : changes->results) {
        for (const auto& change : row.changes) items.push_back({row.id, change.rev});
    }
    auto fetched = run(adapter.bulk_get(items));
    if (!fetched) throw std::runtime_error(fetched.error().message());
    std::map<std::string, std::map<std::string, std::string>> out;
    // Answers are matched to requests by position. A leaf without a readable body still gets an
    // entry, so a lost body shows as a difference.
    for (size_t i = 0; i < items.size(); ++i) {
        const auto& doc = fetched->results.at(i).docs.at(0);
        out[items[i].id][*items[i].rev] = doc.ok ? common::json::canonical(*doc.ok) : "missing";
    }
    return out;
}

std::string rev_id(uint64_t pos, char digit) { return fmt::format("{}-{}", pos, std::string(32, digit)); }

// `pos` belongs to the newest revision and the ancestors count down from it: 3 with "cbx" stores
// 3-c… on top of 2-b… and 1-x…. An empty `history` throws at `at(0)`.
void put_replicated(Adapter& adapter, const std::string& id, uint64_t pos, const std::string& history,
                    boost::json::object body, bool deleted) {
    boost::json::array ids;
    for (char digit : history) ids.emplace_back(std::string(32, digit));
    body["_id"] = id;
    body["_rev"] = rev_id(pos, history.at(0));
    body["_revisions"] = boost::json::object{{"start", pos}, {"ids", std::move(ids)}};
    if (deleted) body["_deleted"] = true;
    auto doc = Document::from_json(std::move(body));
    if (!doc) throw std::runtime_error(doc.error().message());
    std::vector<Document> docs{std::move(*doc)};
    // With `new_edits` off the store keeps the given revision instead of making a new one, which
    // is what allows conflicts to be built.
    auto written = run(adapter.bulk_docs(std::move(docs), BulkDocsOptions{.new_edits = false}));
    if (!written || !written->at(0).ok) throw std::runtime_error("replicated write refused");
}

// Pass the current revision to update or delete an existing document, and it must be a well-formed
// one. The answer is the revision that the next edit has to name.
std::string put_doc(Adapter& adapter, const std::string& id, boost::json::object body, std::optional<std::string> rev,
                    bool deleted) {
    Document doc;
    doc.id = id;
    doc.body = std::move(body);
    if (rev) doc.rev = *parse_rev(*rev);
    doc.deleted = deleted;
    auto read = Document::from_user_json(std::move(doc));
    if (!read) throw std::runtime_error(read.error().message());
    std::vector<Document> docs{std::move(*read)};
    auto written = run(adapter.bulk_docs(std::move(docs), BulkDocsOptions{}));
    if (!written || !written->at(0).ok) throw std::runtime_error("write refused: " + id);
    return *written->at(0).rev;
}

void fill_mixed(Adapter& adapter) {
    put_doc(adapter, "live", {{"n", 1}});
    put_replicated(adapter, "conflicted", 2, "ax", {{"side", "a"}});
    // Both histories end in 1-x…, so the document has one root and two leaves, 2-a… and 3-c….
    put_replicated(adapter, "conflicted", 3, "cbx", {{"side", "c"}});
    const std::string rev = put_doc(adapter, "gone", {{"n", 2}});
    put_doc(adapter, "gone", {}, rev, true);
    const std::string first = put_doc(adapter, "with-file", {{"kind", "receipt"}});
    auto attached = run(adapter.put_attachment("with-file", "logo.txt", first, "tezgaro", "text/plain"));
    if (!attached || !attached->ok) throw std::runtime_error("attachment refused");
}

// Tests compare this text exactly, so a changed format breaks their expectations. An event kind
// without an overload here does not compile.
std::string describe(const ReplicationEvent& event) {
    using Event = ReplicationEvent;
    struct Describe {
        std::string operator()(const Event::Progress& p) const {
            return fmt::format("Progress {}/{}/{}/{}", p.docs_read, p.docs_written, p.doc_write_failures,
                               p.docs_denied);
        }
        std::string operator()(const Event::CaughtUp& c) const { return "CaughtUp " + c.last_seq.to_string(); }
        std::string operator()(const Event::Paused&) const { return "Paused"; }
        std::string operator()(const Event::Active&) const { return "Active"; }
        std::string operator()(const Event::Complete& c) const {
            return fmt::format("Complete {}/{} at {}", c.result.docs_read, c.result.docs_written,
                               c.result.last_seq.to_string());
        }
        std::string operator()(const Event::Error& e) const { return "Error " + e.text; }
        std::string operator()(const Event::Warning& w) const { return "Warning " + w.text; }
    };
    return std::visit(Describe{}, event.value);
}

// `done` is checked between steps of one virtual second, so time can run past the moment it became
// true. After 10000 steps, under three virtual hours, it returns without an error, and the caller
// has to check the condition itself.
void run_until(boost::asio::io_context& io, const common::async::Clock& clock, const std::function<bool()>& done) {
    for (int round = 0; round < 10000 && !done(); ++round) {
        const auto until = clock.now() + std::chrono::seconds(1);
        common::async::run_in_virtual_time(io, clock, until);
    }
}

// The three references must outlive the coroutine. `ended` is set only after the last event is in
// `out`.
boost::asio::awaitable<void> record_events(common::async::Receiver<ReplicationEvent>& events,
                                           std::vector<ReplicationEvent>& out, bool& ended) {
    for (;;) {
        auto event = co_await events.recv();
        if (!event) break;
        out.push_back(std::move(*event));
    }
    ended = true;
}

}  // namespace dorvikdb::testing
