/*
 * Decides whether a user's writes may go to the store, and sends the accepted ones there.
 * validate_then_write reads the stored records of a batch up front, takes each document through
 * the precheck and validate_doc, and hands the accepted ones to bulk_docs in one call.
 * validate_doc picks the rule by id: local documents ask check_local_write, design documents need
 * an admin, and others go through find_stored and then the validators in turn. The
 * ValidationRequest carries what the batch shares: the user, the records and the security
 * document.
 */
#include "dorvikdb/validate.hpp"

#include "dorvikdb/validating_adapter.hpp"
#include "dorvikdb/write.hpp"

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb {

namespace {

constexpr std::string_view ADMIN_ROLE = "_admin";

// The flag passed to from_error is the inverse of new_edits, as in the to_doc_error calls below,
// so a refusal takes the form that fits the kind of write.
ValidationOutcome refuse(const Document& doc, const ValidationRequest& request, DbErrorKind error, std::string reason) {
    return {DocResult::from_error(doc, !request.new_edits(), error, std::move(reason))};
}

// The stored revision the validators compare against; `pass` when the database already decides the write.
struct Stored {
    // True when a replicated revision is already known to the tree, so the validators are skipped
    // and the write goes on to the store.
    bool pass = false;
    // validate_doc looks at this before `pass` and returns it as the document's result.
    std::optional<DocResult> refusal;
    // Empty when there is nothing to compare with, for example for a first revision or when no
    // ancestor is stored.
    std::optional<Document> doc;
};

// ValidationRequest::stored_doc for a revision of a record the batch read: its winner comes from the record, any
// other revision from the store.
DbResult<std::optional<Document>> stored_in_record(Adapter& adapter, std::string_view id,
                                                   const std::optional<StoredRecord>& record, const Revision& rev) {
    // An empty record means the batch looked for the document and found none, so the store need
    // not be asked.
    if (!record) co_return std::optional<Document>{};
    const auto winner = record->tree.winner();
    if (winner && *winner == rev) co_return record->winner;
    // A revision the tree does not hold is answered from memory, without a read that could only
    // miss.
    if (!record->tree.contains(rev.pos, rev.hash)) co_return std::optional<Document>{};
    GetOptions at{.rev = rev.to_string()};
    co_return co_await ValidationRequest::stored_doc(adapter, id, std::move(at));
}

// find_stored on a record the batch read: the same outcomes, reading the store only for a revision that is not
// the record's winner.
boost::asio::awaitable<std::expected<Stored, DbError>> find_stored_in(Adapter& adapter, const Document& doc,
                                                                      const ValidationRequest& request,
                                                                      const std::optional<StoredRecord>& record) {
    if (request.new_edits() && !doc.rev) {
        // A deleted winner is no conflict: the write recreates the document, and the validators
        // see no stored revision.
        if (record && record->winner && !record->winner->deleted)
            co_return Stored{false, DocResult::conflict(doc.id), {}};
        co_return Stored{};
    }
    if (request.new_edits()) {
        // As a read with `latest` would: the revision moves to the newest leaf below it, and anything but the
        // given revision itself is the store's conflict.
        if (!record) co_return Stored{false, DocResult::conflict(doc.id), {}};
        const auto leaf = record->tree.latest_descendant(doc.rev->pos, doc.rev->hash);
        // With leaves at 3-c and a given 2-b above it, the newest descendant is 3-c, which differs
        // from 2-b, so the write conflicts.
        if (leaf && *leaf != *doc.rev) co_return Stored{false, DocResult::conflict(doc.id), {}};
        CO_TRY_ASSIGN(stored, co_await stored_in_record(adapter, doc.id, record, *doc.rev));
        // Covers both a revision the tree does not hold and one whose document the store no longer
        // returns.
        if (!stored || stored->rev != doc.rev) co_return Stored{false, DocResult::conflict(doc.id), {}};
        co_return Stored{false, {}, std::move(stored)};
    }
    // The history runs from the newest revision to the oldest; the front is the revision being
    // written.
    const auto history = revisions_of_doc(doc);
    if (history.empty()) co_return Stored{};
    // A null tree stands for a document with no record, so the diff is taken against nothing.
    CO_TRY_ASSIGN(diff, RevTree::revs_diff(record ? &record->tree : nullptr, history));
    // No diff means that no revision of the history is missing, so there is nothing new to judge.
    if (!diff) co_return Stored{true, {}, {}};
    const auto& missing = diff->missing;
    auto is_missing = [&](const std::string& rev) {
        return std::find(missing.begin(), missing.end(), rev) != missing.end();
    };
    // The written revision itself is known; older gaps in its history do not call for the
    // validators.
    if (!is_missing(history.front())) co_return Stored{true, {}, {}};
    // Starts at the parent and stops at the first revision the tree knows, the nearest stored
    // ancestor. For history 4-d, 3-c, 2-b, 1-a with 4-d and 3-c missing, it compares against 2-b.
    for (std::size_t i = 1; i < history.size(); ++i) {
        if (is_missing(history[i])) continue;
        auto ancestor = parse_rev(history[i]);
        // An ancestor that does not parse cannot be looked up, so the validators judge the write
        // as if nothing were stored.
        if (!ancestor) co_return Stored{};
        CO_TRY_ASSIGN(stored, co_await stored_in_record(adapter, doc.id, record, *ancestor));
        co_return Stored{false, {}, std::move(stored)};
    }
    co_return Stored{};
}

boost::asio::awaitable<std::expected<Stored, DbError>> find_stored(Adapter& adapter, const Document& doc,
                                                                   ValidationRequest& request) {
    if (doc.id.empty()) co_return Stored{};
    // There are two levels of absence here: a null pointer means the batch did not read this id
    // and the store must be asked, while an empty optional behind the pointer means it was read
    // and does not exist.
    if (const auto* read = request.records() ? request.records()->find(doc.id) : nullptr) {
        co_return co_await find_stored_in(adapter, doc, request, *read);
    }
    if (request.new_edits() && !doc.rev) {
        auto found = co_await adapter.get(doc.id, GetOptions{});
        if (found) {
            // A write without `_rev` over a live document is always a conflict, so answer it here: handing it on
            // unvalidated would let it through should the document be deleted before the store sees the write.
            if (!found->deleted) {
                co_return Stored{false, DocResult::conflict(doc.id), {}};
            }
            co_return Stored{};
        }
        // A missing document is a normal first write. Other errors must fail the call, or a failed
        // read would look like a new document.
        if (found.error().kind() == DbErrorKind::NotFound) co_return Stored{};
        co_return std::unexpected(std::move(found.error()));
    }
    if (request.new_edits()) {
        // Options built outside the co_await, as below.
        GetOptions latest{.rev = doc.rev->to_string(), .latest = true};
        CO_TRY_ASSIGN(stored, co_await ValidationRequest::stored_doc(adapter, doc.id, std::move(latest)));
        // A `_rev` the tree does not hold, or holds below a leaf, is the store's conflict, not the validators' to
        // judge. It is answered here, as above, so that no write reaches the store unvalidated.
        if (!stored || stored->rev != doc.rev) co_return Stored{false, DocResult::conflict(doc.id), {}};
        co_return Stored{false, {}, std::move(stored)};
    }
    const auto history = revisions_of_doc(doc);
    if (history.empty()) co_return Stored{};
    // Built outside the co_await: g++ 12 miscompiles initializer lists inside coroutine expressions.
    RevsDiffRequest request_revs;
    // Asks about a single id, so the answer holds at most one entry, looked up by that id below.
    request_revs.emplace(doc.id, history);
    CO_TRY_ASSIGN(diff, co_await adapter.revs_diff(std::move(request_revs)));
    const auto entry = diff.find(doc.id);
    // The store leaves out a document with nothing missing, so no entry means that the whole
    // history is known.
    if (entry == diff.end()) co_return Stored{true, {}, {}};
    const auto& missing = entry->second.missing;
    auto is_missing = [&](const std::string& rev) {
        return std::find(missing.begin(), missing.end(), rev) != missing.end();
    };
    if (!is_missing(history.front())) co_return Stored{true, {}, {}};
    // Takes the nearest known ancestor, as find_stored_in does, but reads it from the store by its
    // text form.
    for (std::size_t i = 1; i < history.size(); ++i) {
        if (is_missing(history[i])) continue;
        GetOptions at{.rev = history[i]};
        CO_TRY_ASSIGN(stored, co_await ValidationRequest::stored_doc(adapter, doc.id, std::move(at)));
        co_return Stored{false, {}, std::move(stored)};
    }
    co_return Stored{};
}

// The ids whose stored record the validators look at: not local or design documents, which no validator sees.
std::vector<std::string> ids_to_judge(const std::vector<Document>& docs) {
    std::vector<std::string> ids;
    ids.reserve(docs.size());
    for (const auto& doc : docs) {
        if (doc.id.empty() || strip_local_prefix(doc.id) || doc.id.starts_with("_design/")) continue;
        ids.push_back(doc.id);
    }
    // Sorting is needed because std::unique removes adjacent duplicates only. The check spares
    // batches that already come in order.
    if (!std::is_sorted(ids.begin(), ids.end())) std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    return ids;
}

}  // namespace

bool UserCtx::is_admin() const { return has_role(roles, ADMIN_ROLE); }

bool has_role(const std::vector<std::string>& roles, std::string_view role) {
    return std::find(roles.begin(), roles.end(), role) != roles.end();
}

// Three ways lead to yes: the server admin role, the user's name among the database admins, or a
// role shared with them. A user without a name can pass by role alone.
bool is_db_admin(const UserCtx& user, const SecurityDocument& security) {
    if (user.is_admin()) return true;
    if (user.name && has_role(security.admins.names, *user.name)) return true;
    return std::any_of(user.roles.begin(), user.roles.end(),
                       [&](const std::string& role) { return has_role(security.admins.roles, role); });
}

// The default hooks do nothing and succeed, so a validator overrides just those it needs.
DbResult<void> Validator::prepare(std::vector<Document>&) { co_return std::expected<void, DbError>{}; }

DbResult<void> Validator::after_write(const std::vector<DocResult>&) { co_return std::expected<void, DbError>{}; }

std::expected<void, DbError> Validator::check_local_write(std::string_view, const UserCtx&) const { return {}; }

std::expected<void, DbError> check_local_write(const Validators& validators, std::string_view id, const UserCtx& user) {
    // TRY returns at the first refusal, so later validators are not asked.
    for (const auto& validator : validators) TRY(validator->check_local_write(id, user));
    return {};
}

// Loads the security document on first use and gives later callers a copy of the cached one. The
// flag is checked before and after taking the lock, so that callers arriving together cause one
// load.
DbResult<SecurityDocument> ValidationRequest::security() {
    // The acquire pairs with the release store below: whoever sees the flag set also sees
    // security_ fully assigned.
    if (filled_.load(std::memory_order_acquire)) co_return *security_;
    auto guard = co_await permit_.lock();
    // Another caller may have finished loading while this one waited for the lock.
    if (filled_.load(std::memory_order_acquire)) co_return *security_;
    // A failed load returns here with the flag still unset, so the next call tries again.
    CO_TRY_ASSIGN(loaded, co_await adapter_->get_security());
    security_ = std::move(loaded);
    // Must come after the assignment; set earlier, it would let the unlocked path read a
    // half-written value.
    filled_.store(true, std::memory_order_release);
    co_return *security_;
}

// The outer optional says whether the batch read this id at all; the inner one is empty when the
// document is absent or deleted. A caller that gets an empty outer value has learned nothing about
// the document.
std::optional<std::optional<Document>> ValidationRequest::known_live_doc(std::string_view id) const {
    const auto* read = records_ ? records_->find(id) : nullptr;
    if (read == nullptr) return std::nullopt;
    if (!*read || !(*read)->winner || (*read)->winner->deleted) return std::optional<Document>{};
    return (*read)->winner;
}

std::optional<bool> ValidationRequest::known_winner_deleted(std::string_view id) const {
    const auto* read = records_ ? records_->find(id) : nullptr;
    if (read == nullptr) return std::nullopt;
    // Read but absent gives false, not nullopt, as does a record without a winner.
    return *read && (*read)->winner && (*read)->winner->deleted;
}

DbResult<std::optional<Document>> ValidationRequest::stored_doc(Adapter& adapter, std::string_view id,
                                                                GetOptions options) {
    // Turns NotFound into an empty success, so callers can treat absence as a state; other errors
    // pass through unchanged.
    auto found = co_await adapter.get(id, std::move(options));
    if (found) co_return std::optional<Document>(std::move(*found));
    if (found.error().kind() == DbErrorKind::NotFound) co_return std::optional<Document>{};
    co_return std::unexpected(std::move(found.error()));
}

DbResult<ValidationOutcome> validate_doc(const Validators& validators, Adapter& adapter, const Document& doc,
                                         ValidationRequest& request) {
    // Local documents leave the function in this branch and never reach Validator::validate.
    if (strip_local_prefix(doc.id)) {
        auto allowed = check_local_write(validators, doc.id, request.user());
        if (allowed) co_return ValidationOutcome{};
        auto refusal = to_doc_error(doc, !request.new_edits(), allowed.error());
        // When to_doc_error gives no result for an error, the error fails the whole call instead
        // of being reported for this one document.
        if (!refusal) co_return std::unexpected(std::move(allowed.error()));
        co_return ValidationOutcome{std::move(refusal)};
    }
    if (doc.id.starts_with("_design/")) {
        // Checked first, since a server admin needs no read of the security document.
        if (request.user().is_admin()) co_return ValidationOutcome{};
        CO_TRY_ASSIGN(security, co_await request.security());
        if (is_db_admin(request.user(), security)) co_return ValidationOutcome{};
        co_return refuse(doc, request, DbErrorKind::Unauthorized, "You are not a db or server admin.");
    }
    if (validators.empty()) co_return ValidationOutcome{};

    // Comes after the check for an empty validator list, so that without validators no stored
    // revision is read.
    CO_TRY_ASSIGN(stored, co_await find_stored(adapter, doc, request));
    if (stored.refusal) co_return ValidationOutcome{std::move(stored.refusal)};
    if (stored.pass) co_return ValidationOutcome{};

    for (const auto& validator : validators) {
        auto verdict = co_await validator->validate(doc, stored.doc, request);
        // The validators run in list order, and the first one that refuses ends the loop.
        if (verdict) continue;
        auto refusal = to_doc_error(doc, !request.new_edits(), verdict.error());
        if (!refusal) co_return std::unexpected(std::move(verdict.error()));
        co_return ValidationOutcome{std::move(refusal)};
    }
    co_return ValidationOutcome{};
}

DbResult<void> run_after_write_hooks(const Validators& validators, const std::vector<DocResult>& written) {
    // The documents are already stored when this runs. A failing hook stops the later ones and
    // fails the call, but undoes nothing.
    for (const auto& validator : validators) CO_TRY(co_await validator->after_write(written));
    co_return std::expected<void, DbError>{};
}

DbResult<std::vector<DocResult>> validate_then_write(const Validators& validators, std::vector<Document> docs,
                                                     BulkDocsOptions options, ValidationRequest& request,
                                                     const DocPrecheck& precheck) {
    const AdapterPtr target = request.adapter();
    // Without validators, or with only local and design documents, the batch read is skipped.
    if (auto ids = validators.empty() ? std::vector<std::string>() : ids_to_judge(docs); !ids.empty()) {
        CO_TRY_ASSIGN(records, co_await target->read_records(std::move(ids)));
        // A null result is allowed: find_stored then reads document by document. Otherwise the
        // validators and the store work from the same records.
        if (records) {
            request.set_records(records);
            options.records = std::move(records);
        }
    }
    // `plan` gets one entry per input document, in input order, while `accepted` gets the passing
    // ones. The two are matched up again after the write, so each path through the loop must push
    // exactly one plan entry.
    std::vector<PreparedResult> plan;
    std::vector<Document> accepted;
    plan.reserve(docs.size());
    accepted.reserve(docs.size());
    for (auto& doc : docs) {
        if (precheck) {
            // Runs ahead of validation, so a document refused here costs no read of its stored
            // revision and no validator sees it.
            if (auto checked = co_await precheck(doc); !checked) {
                auto refusal = to_doc_error(doc, !options.new_edits, checked.error());
                if (!refusal) co_return std::unexpected(std::move(checked.error()));
                plan.push_back(PreparedResult::refuse(std::move(*refusal)));
                continue;
            }
        }
        CO_TRY_ASSIGN(outcome, co_await validate_doc(validators, *target, doc, request));
        if (!outcome.passed()) {
            plan.push_back(PreparedResult::refuse(std::move(*outcome.refusal)));
            continue;
        }
        // Must precede the next statement, which moves the document and its id away.
        plan.push_back(PreparedResult::accept(doc.id, doc.rev ? std::optional(doc.rev->to_string()) : std::nullopt));
        accepted.push_back(std::move(doc));
    }
    std::vector<DocResult> stored;
    // If nothing was accepted the store is not called, and the result consists of the refusals.
    if (!accepted.empty()) {
        CO_TRY_ASSIGN(written, co_await target->bulk_docs(std::move(accepted), options));
        stored = std::move(written);
    }
    // New edits: a pass marker the store did not answer gives no entry.
    auto merged = bulk_results_to_doc_results(plan, std::move(stored), options.new_edits);
    // The hooks get merged.written, while the caller gets merged.merged with the refusals in
    // place.
    CO_TRY(co_await run_after_write_hooks(validators, merged.written));
    co_return std::move(merged.merged);
}

// An admin without validators has nothing that could refuse a write, so adapter_for_user gives
// back the bare adapter. Any other user is wrapped, because design documents need the admin check
// even with no validators.
bool needs_validation(const Validators& validators, const UserCtx& user) {
    return !validators.empty() || !user.is_admin();
}

AdapterPtr adapter_for_user(const Validators& validators, const UserCtx& user, AdapterPtr inner) {
    if (!needs_validation(validators, user)) return inner;
    return std::make_shared<ValidatingAdapter>(validators, user, std::move(inner));
}

}  // namespace dorvikdb
