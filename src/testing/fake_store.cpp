/*
 * Puts a layer over an inner store that notes each call it overrides, fails or bends the scripted
 * ones and forwards the rest. Nearly every override first passes through the private count, whose
 * error ends the call before the inner store sees it; its own scripted faults come next, then the
 * forward. The mutex covers the call names, the scripted failures and the pending reply cut. The
 * public script fields are used without it, so a test must not change them while a call runs.
 */
#include "testing/fake_store.hpp"

#include <dorvikdb/testing/store.hpp>

#include <algorithm>

namespace tezgaro::testing {

using dorvikdb::DbError;

FakeStore::FakeStore() : ForwardingAdapter(dorvikdb::testing::memory_adapter()) {}

std::vector<std::string> FakeStore::calls() const {
    std::lock_guard lk(m_);
    return names_;
}

size_t FakeStore::count(std::string_view op) const {
    std::lock_guard lk(m_);
    return static_cast<size_t>(std::ranges::count(names_, op));
}

// Only the names go; the per-kind counters run on, so fail_call still numbers calls from the
// store's construction.
void FakeStore::clear_calls() {
    std::lock_guard lk(m_);
    names_.clear();
}

std::optional<DbError> FakeStore::count(AdapterOp op, std::string_view name) {
    // Numbered before any failure is looked up, so failed calls count too. After two gets, a
    // failure set for get 3 hits the next one, while one set for get 2 can no longer match.
    const uint64_t n = ++calls_[static_cast<size_t>(op)];
    std::lock_guard lk(m_);
    if (keep_call_names) names_.emplace_back(name);
    auto it = std::ranges::find_if(failures_, [&](const Failure& f) { return f.op == op && f.k == n; });
    if (it == failures_.end()) return std::nullopt;
    DbError error = it->error;
    failures_.erase(it);
    return error;
}

void FakeStore::fail_call(AdapterOp op, uint64_t k, DbError error) {
    std::lock_guard lk(m_);
    failures_.push_back(Failure{op, k, std::move(error)});
}

// Stays pending past a bulk write that a scripted error ends early; a second call before then
// replaces the first.
void FakeStore::shorten_next_bulk_reply(size_t keep) {
    std::lock_guard lk(m_);
    bulk_keep_ = keep;
}

dorvikdb::DbResult<dorvikdb::DbInfo> FakeStore::info() {
    if (auto e = count(AdapterOp::info, "info")) co_return std::unexpected(*e);
    co_return co_await inner->info();
}

dorvikdb::DbResult<dorvikdb::Document> FakeStore::get(std::string_view doc_id, dorvikdb::GetOptions options) {
    std::string id(doc_id);  // the view may not outlive the first suspension
    if (auto e = count(AdapterOp::get, "get")) co_return std::unexpected(*e);
    if (failing_reads.contains(id)) co_return std::unexpected(DbError::io("disk gone"));
    co_return co_await inner->get(id, std::move(options));
}

dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> FakeStore::planned_write(std::vector<dorvikdb::Document> docs,
                                                                              dorvikdb::BulkDocsOptions options,
                                                                              BulkPlan plan) {
    // Refused documents are held back and their results put in again by position. With A, B, C and
    // a refusal at 1, A and C are sent; the reply is A's result, the refusal, then C's. This
    // relies on the inner store answering one result per document, in the order sent.
    std::vector<dorvikdb::Document> sent;
    for (size_t i = 0; i < docs.size(); ++i)
        if (!plan.at.contains(i) || !plan.at[i].refuse) sent.push_back(docs[i]);
    auto written = co_await inner->bulk_docs(std::move(sent), options);
    if (!written) co_return written;
    std::vector<dorvikdb::DocResult> out;
    size_t next = 0;
    for (size_t i = 0; i < docs.size(); ++i) {
        const auto f = plan.at.find(i);
        if (f != plan.at.end() && f->second.refuse) {
            out.push_back(dorvikdb::DocResult::failure(docs[i].id, *f->second.refuse, f->second.reason));
            continue;
        }
        out.push_back((*written)[next++]);
        if (f != plan.at.end() && f->second.no_rev) out.back().rev.reset();
    }
    // Cut only after the write, so the documents behind the dropped results are stored all the
    // same.
    if (plan.keep && out.size() > *plan.keep) out.resize(*plan.keep);
    co_return out;
}

dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> FakeStore::bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                          dorvikdb::BulkDocsOptions options) {
    ++bulk_writes;
    if (auto e = count(AdapterOp::bulk_docs, "bulk_docs")) co_return std::unexpected(*e);
    // Checked before anything is sent, so one listed id keeps the whole batch out. Only the first
    // match is used up: with two listed ids in a batch, it fails twice and passes on the third
    // try.
    for (const auto& doc : docs) {
        if (auto f = failing_writes.find(doc.id); f != failing_writes.end()) {
            auto error = f->second;
            failing_writes.erase(f);
            co_return std::unexpected(std::move(error));
        }
    }
    std::optional<BulkPlan> plan;
    // A write without new edits leaves the queue alone, as does one that failed above, so the plan
    // waits for the next write that qualifies.
    if (!plans.empty() && options.new_edits) {
        plan = std::move(plans.front());
        plans.pop_front();
    }
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> write =
        plan ? planned_write(std::move(docs), options, std::move(*plan)) : inner->bulk_docs(std::move(docs), options);
    auto results = co_await std::move(write);
    std::optional<size_t> keep;
    {
        std::lock_guard lk(m_);
        // Taken and cleared in one step, so a single reply is cut, even if the write itself
        // failed. It applies on top of a plan's own cut, and the smaller wins.
        keep = std::exchange(bulk_keep_, std::nullopt);
    }
    if (results && keep && results->size() > *keep) results->resize(*keep);
    co_return results;
}

dorvikdb::DbResult<dorvikdb::AllDocsResponse> FakeStore::all_docs(dorvikdb::AllDocsOptions options) {
    // Noted before the failure check, so failed listings appear too.
    listings.push_back(options);
    if (auto e = count(AdapterOp::all_docs, "all_docs")) co_return std::unexpected(*e);
    if (options.keys) {
        for (const auto& key : *options.keys) {
            // A count of 2 fails two listings and lets the third through; each failure lowers only
            // the first key that matches.
            if (auto f = failing_listings.find(key); f != failing_listings.end() && f->second > 0) {
                --f->second;
                co_return std::unexpected(DbError::io("disk gone"));
            }
        }
    }
    co_return co_await inner->all_docs(std::move(options));
}

dorvikdb::DbResult<dorvikdb::ChangesResponse> FakeStore::changes(dorvikdb::ChangesQuery query) {
    changes_since.push_back(query.since);
    if (auto e = count(AdapterOp::changes, "changes")) co_return std::unexpected(*e);
    auto reply = co_await inner->changes(std::move(query));
    if (reply && edit_changes) edit_changes(*reply);
    co_return reply;
}

dorvikdb::DbResult<dorvikdb::BulkGetResponse> FakeStore::bulk_get(std::vector<dorvikdb::BulkGetItem> items) {
    if (auto e = count(AdapterOp::bulk_get, "bulk_get")) co_return std::unexpected(*e);
    co_return co_await inner->bulk_get(std::move(items));
}

dorvikdb::DbResult<void> FakeStore::put_local(std::string_view name, boost::json::value doc) {
    std::string local(name);
    if (auto e = count(AdapterOp::put_local, "put_local")) co_return std::unexpected(*e);
    co_return co_await inner->put_local(local, std::move(doc));
}

dorvikdb::DbResult<std::string> FakeStore::get_local_text(std::string_view name) {
    // Neither counted nor open to fail_call.
    return dorvikdb::get_local_text(*inner, name);
}

dorvikdb::DbResult<void> FakeStore::put_local_text(std::string_view name, std::string text) {
    std::string local(name);
    // Shares its numbering with put_local: after one put_local, a failure set for call 2 hits this
    // one.
    if (auto e = count(AdapterOp::put_local, "put_local")) co_return std::unexpected(*e);
    co_return co_await dorvikdb::put_local_text(*inner, local, std::move(text));
}

}  // namespace tezgaro::testing
