/*
 * Copies the source's changes to the target in batches until a batch comes back short or something
 * blocks. Each batch goes from the changes feed through revs_diff, bulk_get and the selector to
 * bulk_docs, and `since` moves past it only when nothing in it blocked. A failed changes,
 * revs_diff, bulk_get or bulk_docs call ends the pass with its error; trouble with single
 * documents is gathered in `errors` and, when it blocks, makes run() return a summary. The
 * checkpoint is written after the documents, so it does not run ahead of the target.
 */
#include "protocol/pass.hpp"

#include "checkpoint/checkpoint.hpp"

#include <dorvikdb/query/match.hpp>

#include <common/try.hpp>

#include <boost/json/object.hpp>

#include <algorithm>

namespace dorvikdb::replication {

namespace {

using Event = ReplicationEvent;

// Copied revisions keep the rev they have on the source instead of getting a new one on the
// target.
const BulkDocsOptions REPLICATED{.new_edits = false};

// An absent error kind equals neither value, so it does not count as a denial.
bool is_denial(std::optional<DbErrorKind> error) {
    return error == DbErrorKind::Unauthorized || error == DbErrorKind::Forbidden;
}

std::string join(const std::vector<std::string>& texts, std::string_view separator) {
    std::string out;
    for (size_t i = 0; i < texts.size(); ++i) {
        if (i > 0) out.append(separator);
        out.append(texts[i]);
    }
    return out;
}

// The empty-batch rule: `last_seq` is taken unless it lies behind `since`.
void advance_past_empty(Seq& since, const Seq& last_seq) {
    // Plain numbers move forward only: with `since` at 40, a last_seq of 38 is ignored and 45 is
    // taken.
    if (since.is_number() && last_seq.is_number()) {
        if (std::get<uint64_t>(last_seq.value()) > std::get<uint64_t>(since.value())) since = last_seq;
        return;
    }
    if (last_seq == since) return;
    // In the other forms a tie goes to last_seq, so a new text with the same number replaces the
    // old one.
    if (last_seq.as_number() >= since.as_number()) since = last_seq;
}

// What a selector is tested against: the body with the special members of the fetched revision.
boost::json::value selector_view(const Document& doc) {
    // A body that is not an object counts as an empty one. The members set below replace any of
    // the same name in the body.
    boost::json::object view = doc.body.is_object() ? doc.body.get_object() : boost::json::object();
    view["_id"] = doc.id;
    if (doc.rev) view["_rev"] = doc.rev->to_string();
    if (doc.deleted) view["_deleted"] = true;
    return view;
}

// The working state of one pass.
struct Pass {
    AdapterPtr source;
    AdapterPtr target;
    const ReplicationOptions& options;
    ReplicationIdentity& identity;
    const Selector* selector;
    EventSink* events;

    // Where the next batch is read from; all before it has been dealt with.
    Seq since;
    // The position last saved, or the one the pass began at; run() compares it with `since` to see
    // whether a write is owed.
    Seq checkpointed;
    Event::Progress counters;
    // Holds denied writes too, so it can be filled although the pass was not stopped.
    std::vector<std::string> errors;
    bool checkpoints_on = false;
    bool stopped = false;
    bool checkpoint_failed = false;

    const ReplicationFilter::DocIds* doc_ids() const {
        return options.filter ? std::get_if<ReplicationFilter::DocIds>(&options.filter->kind) : nullptr;
    }
    const ReplicationFilter::Custom* custom() const {
        return options.filter ? std::get_if<ReplicationFilter::Custom>(&options.filter->kind) : nullptr;
    }
    // Needs a checkpoint context to be present; callers check `checkpoints_on` first, which
    // implies it.
    CheckpointContext& context() { return *identity.checkpoint_context; }

    // Callers pass a named event: g++ 12 frees a temporary argument of a coroutine too early.
    boost::asio::awaitable<void> emit(Event event) { co_await replication::emit(events, std::move(event)); }

    // Records a checkpoint at `since`; false when the write failed (the text is among the errors).
    boost::asio::awaitable<bool> save_checkpoint() {
        Seq seq = since;
        auto saved = co_await checkpoint::write(std::move(seq), context(), source, target);
        if (!saved) {
            errors.push_back("checkpoint write failed: " + saved.error().message());
            stopped = true;
            co_return false;
        }
        checkpointed = since;
        co_return true;
    }

    ChangesQuery batch_query() const {
        ChangesQuery query;
        query.since = since;
        query.limit = options.batch_size;
        query.all_leaves = true;
        // Document ids narrow the feed at the source, whereas a selector needs the body and is
        // applied after the fetch.
        if (const auto* ids = doc_ids()) query.doc_ids = ids->ids;
        return query;
    }

    // Turns the fetched revisions into the write list; false when one of them must block the batch.
    DbResult<std::vector<Document>> fetched_documents(BulkGetResponse fetched, bool& blocked) {
        std::vector<Document> writes;
        for (auto& result : fetched.results) {
            for (auto& entry : result.docs) {
                if (entry.ok) {
                    auto doc = Document::from_json(std::move(*entry.ok));
                    if (doc) {
                        writes.push_back(std::move(*doc));
                    } else {
                        errors.push_back("parse error for " + result.id + ": " + doc.error().message());
                        ++counters.doc_write_failures;
                        blocked = true;
                    }
                    continue;
                }
                // An entry with neither a document nor an error is passed over.
                if (!entry.error) continue;
                const BulkGetError& error = *entry.error;
                if (error.error == "not_found") {
                    // The revision may have been replaced between the changes read and the fetch,
                    // so the feed is asked again. If it is still listed, the failure is real and
                    // blocks the batch; if this lookup fails, the pass ends with its error.
                    CO_TRY_ASSIGN(listed, co_await rev_still_listed(source, result.id, error.rev));
                    if (!listed) continue;  // no longer a leaf of the source: nothing to copy
                }
                errors.push_back("fetch error for " + result.id + " " + error.rev + ": " + error.error + ": " +
                                 error.reason);
                blocked = true;
            }
        }
        co_return writes;
    }

    std::vector<Document> selected(std::vector<Document> docs) const {
        if (selector == nullptr) return docs;
        // Documents that do not match are dropped without blocking, so the position still moves
        // past them; docs_read has already counted their rows.
        std::erase_if(docs, [&](const Document& doc) { return !selector_matches(*selector, selector_view(doc)); });
        return docs;
    }

    DbResult<void> write_batch(std::vector<Document> docs, bool& blocked) {
        // Counted here because the list is moved into the call below.
        const uint64_t sent = docs.size();
        CO_TRY_ASSIGN(results, co_await target->bulk_docs(std::move(docs), REPLICATED));
        uint64_t failed = 0;
        for (const auto& result : results) {
            if (result.ok) continue;
            ++failed;
            std::string text = "write error for " + result.id + ": " +
                std::string(result.error_name().value_or("unknown")) + ": " + result.reason.value_or("unknown");
            // A denial does not block: trying again would meet the same refusal and hold up all
            // later changes. It is reported at once as an event, while other failures keep the
            // batch from being passed.
            if (is_denial(result.error)) {
                ++counters.docs_denied;
                Event refused{Event::Error{text}};
                co_await emit(std::move(refused));
            } else {
                blocked = true;
            }
            errors.push_back(std::move(text));
        }
        // Documents without a failed result count as written: 10 sent with 3 failed adds 7. The
        // min keeps the unsigned subtraction from wrapping if more failures than documents come
        // back.
        counters.docs_written += sent - std::min(failed, sent);
        counters.doc_write_failures += failed;
        co_return std::expected<void, DbError>{};
    }

    // One batch; answers whether the loop goes on.
    DbResult<bool> batch() {
        const ChangesQuery query = batch_query();
        CO_TRY_ASSIGN(changes, co_await source->changes(query));
        if (changes.results.empty()) {
            advance_past_empty(since, changes.last_seq);
            co_return false;
        }
        // Measured before the custom filter runs. With a batch size of 100, 100 rows of which the
        // filter keeps 3 still mean that more may follow, while 40 rows mean the feed is used up.
        const bool full = changes.results.size() >= options.batch_size;
        if (const auto* filter = custom()) {
            std::erase_if(changes.results, [&](const ChangeRow& row) { return !(*filter->predicate)(row); });
            if (changes.results.empty()) {
                // The rows were all filtered out, so there is nothing to copy and the position can
                // move on.
                since = changes.last_seq;
                co_return full;
            }
        }
        counters.docs_read += changes.results.size();

        RevsDiffRequest wanted;
        for (const auto& row : changes.results) {
            std::vector<std::string> revs;
            revs.reserve(row.changes.size());
            for (const auto& change : row.changes) revs.push_back(change.rev);
            // If an id comes up twice in a batch, the revs of its later row are the ones asked
            // about.
            wanted.insert_or_assign(row.id, std::move(revs));
        }
        CO_TRY_ASSIGN(missing, co_await target->revs_diff(std::move(wanted)));
        // The target has everything already. The position moves without a checkpoint write; run()
        // makes up for that at the end.
        if (missing.empty()) {
            since = changes.last_seq;
            co_return full;
        }

        std::vector<BulkGetItem> items;
        for (const auto& [id, diff] : missing) {
            for (const auto& rev : diff.missing) items.push_back(BulkGetItem{id, rev});
        }
        CO_TRY_ASSIGN(fetched, co_await source->bulk_get(std::move(items)));
        bool blocked = false;
        CO_TRY_ASSIGN(docs, co_await fetched_documents(std::move(fetched), blocked));
        docs = selected(std::move(docs));
        // What could be fetched is written even when another document blocks; the next pass then
        // finds those revisions present on the target and need not fetch them again.
        if (!docs.empty()) CO_TRY(co_await write_batch(std::move(docs), blocked));
        // Sent before the blocked check, so a batch that stops the pass still reports its counts.
        Event progress{counters};
        co_await emit(std::move(progress));

        if (blocked) {
            // `since` stays before this batch, so the next pass reads it again.
            stopped = true;
            co_return false;
        }
        // Must come before save_checkpoint(), which records `since`.
        since = changes.last_seq;
        if (checkpoints_on) {
            const bool saved = co_await save_checkpoint();
            if (!saved) {
                // Keeps run() from trying the same checkpoint write a second time at the end.
                checkpoint_failed = true;
                co_return false;
            }
        }
        co_return full;
    }

    DbResult<PassOutcome> run(std::optional<Seq> start) {
        // Without a context there is no id to store under, and a custom predicate is not told
        // apart by the id, so another predicate's checkpoint could be picked up.
        checkpoints_on = identity.checkpoint_context && custom() == nullptr && options.use_checkpoints;
        // A given start skips the checkpoint read only; checkpoints are still written when they
        // are on.
        if (start) {
            since = std::move(*start);
        } else if (checkpoints_on) {
            CO_TRY_ASSIGN(from, co_await checkpoint::read_both(context(), source, target));
            since = std::move(from);
        }
        // Makes a pass that moves nowhere write no checkpoint.
        checkpointed = since;
        Event active{Event::Active{}};
        co_await emit(std::move(active));

        for (;;) {
            CO_TRY_ASSIGN(more, co_await batch());
            if (!more) break;
        }
        if (checkpoints_on && !checkpoint_failed && !(since == checkpointed)) {
            // Covers batches that moved `since` without a write of their own.
            (void)co_await save_checkpoint();
        }

        PassOutcome outcome;
        outcome.result = ReplicationResult{errors.empty(), counters.docs_read, counters.docs_written, since,
                                           errors,         identity.warnings};
        // Denied writes alone leave the summary empty, so the caller treats such a pass as
        // finished although it has error texts.
        if (stopped) outcome.summary = join(errors, "; ");
        co_return outcome;
    }
};

}  // namespace

DbResult<PassOutcome> run_pass(std::optional<Seq> start, AdapterPtr source, AdapterPtr target,
                               const ReplicationOptions& options, ReplicationIdentity& identity,
                               const Selector* selector, EventSink* events) {
    // Options, identity, selector and events are borrowed and must outlive the awaitable.
    Pass pass{std::move(source), std::move(target), options, identity, selector, events};
    co_return co_await pass.run(std::move(start));
}

DbResult<AdapterIds> adapter_ids(AdapterPtr source, AdapterPtr target) {
    CO_TRY_ASSIGN(source_id, co_await source->id());
    CO_TRY_ASSIGN(target_id, co_await target->id());
    co_return AdapterIds{std::move(source_id), std::move(target_id)};
}

boost::asio::awaitable<bool> ids_changed(AdapterPtr source, AdapterPtr target, std::optional<AdapterIds> known) {
    auto ids = co_await adapter_ids(std::move(source), std::move(target));
    if (!ids) co_return false;
    if (!known) co_return true;
    // Pairs are compared in order, so a swap of the two ids also counts as a change.
    co_return *ids != *known;
}

DbResult<bool> rev_still_listed(AdapterPtr source, std::string id, std::string rev) {
    ChangesQuery query;
    query.since = Seq(uint64_t{0});
    query.all_leaves = true;
    // Reading from 0 for this one id shows its current leaves wherever they stand in the feed.
    query.doc_ids = std::vector<std::string>{id};
    CO_TRY_ASSIGN(changes, co_await source->changes(query));
    co_return std::ranges::any_of(changes.results, [&](const ChangeRow& row) {
        return row.id == id && std::ranges::any_of(row.changes, [&](const ChangeRev& c) { return c.rev == rev; });
    });
}

}  // namespace dorvikdb::replication
