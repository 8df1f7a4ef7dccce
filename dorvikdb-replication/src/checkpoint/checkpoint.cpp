/*
 * Works out where a replication pass can resume and records how far it got, in a checkpoint
 * document kept on both source and target under the replication id. Reading compares the two
 * documents and takes the lower sequence of a session they share, or 0. Writing puts the current
 * session at the head of the history and stores the target before the source. Once the source
 * refuses a write, a flag in the shared context makes later reads and writes rely on the target
 * alone.
 */
#include "checkpoint/checkpoint.hpp"

#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb::replication {

namespace {

bool is_refusal(const DbError& error) {
    return error.kind() == DbErrorKind::Unauthorized || error.kind() == DbErrorKind::Forbidden;
}

}  // namespace

// Builds the history newest first with each call's session listed once: session s1 at 9 over a
// prior [s1 at 5, s0 at 2] gives [s1 at 9, s0 at 2]. Entries beyond the limit fall off the old
// end. The revision is left empty for the caller to fill in.
CheckpointDoc CheckpointDoc::next(const std::string& session_id, const Seq& seq, std::vector<CheckpointHistory> prior) {
    std::erase_if(prior, [&](const CheckpointHistory& entry) { return entry.session_id == session_id; });
    std::vector<CheckpointHistory> history;
    history.reserve(std::min(prior.size() + 1, CHECKPOINT_HISTORY_LIMIT));
    history.push_back({seq, session_id});
    for (auto& entry : prior) {
        if (history.size() == CHECKPOINT_HISTORY_LIMIT) break;
        history.push_back(std::move(entry));
    }
    return CheckpointDoc{std::nullopt, std::move(history), seq, std::string(CHECKPOINT_REPLICATOR),
                         session_id,   CHECKPOINT_VERSION};
}

boost::json::value CheckpointDoc::to_json() const { return common::json::encode_value(*this); }

namespace checkpoint {

// Returns a reference to one of its arguments, so the result must not outlive them; on a tie it is
// `a`.
const Seq& min_seq(const Seq& a, const Seq& b) {
    const bool b_lower = a.is_number() && b.is_number() ? std::get<uint64_t>(b.value()) < std::get<uint64_t>(a.value())
                                                        : b.as_number() < a.as_number();
    return b_lower ? b : a;
}

// The lower sequence is the one both sides have reached. With source history [s3 at 30, s2 at 20]
// and target [s2 at 18, s1 at 10], the shared session is s2 and the result 18.
Seq common_seq(const CheckpointDoc& source, const CheckpointDoc& target) {
    if (source.session_id == target.session_id) return min_seq(source.last_seq, target.last_seq);
    for (const auto& s : source.history) {
        for (const auto& t : target.history) {
            if (s.session_id == t.session_id) return min_seq(s.last_seq, t.last_seq);
        }
    }
    return Seq(uint64_t{0});
}

DbResult<CheckpointDoc> read_doc(AdapterPtr adapter, std::string replication_id) {
    CO_TRY_ASSIGN(value, co_await adapter->get_local(replication_id));
    auto doc = common::json::decode_value<CheckpointDoc>(value, common::json::UNLIMITED_DEPTH);
    if (!doc) co_return std::unexpected(DbError::json(doc.error().text()));
    co_return std::move(*doc);
}

// A failed read counts as no revision; the put that follows then reports any real problem.
boost::asio::awaitable<std::optional<std::string>> read_rev(AdapterPtr adapter, std::string replication_id) {
    auto value = co_await adapter->get_local(replication_id);
    if (!value || !value->is_object()) co_return std::nullopt;
    const auto* rev = value->get_object().if_contains("_rev");
    if (rev == nullptr || !rev->is_string()) co_return std::nullopt;
    co_return std::string(rev->get_string());
}

DbResult<Seq> read_both(CheckpointContext& context, AdapterPtr source, AdapterPtr target) {
    auto target_doc = co_await read_doc(target, context.replication_id);
    if (!target_doc) {
        // Without a target checkpoint the pass starts from 0, and the source isn't asked.
        if (target_doc.error().kind() == DbErrorKind::NotFound) co_return Seq(uint64_t{0});
        co_return std::unexpected(std::move(target_doc.error()));
    }
    if (context.source_checkpoint_refused) co_return target_doc->last_seq;

    auto source_doc = co_await read_doc(source, context.replication_id);
    if (source_doc) co_return common_seq(*source_doc, *target_doc);
    if (source_doc.error().kind() != DbErrorKind::NotFound) co_return std::unexpected(std::move(source_doc.error()));

    // A source without a checkpoint gets a fresh one at 0, so that the next pass finds this session on it.
    const Seq zero(uint64_t{0});
    const auto fresh = CheckpointDoc::next(context.session_id, zero, {}).to_json();
    auto stored = co_await source->put_local(context.replication_id, fresh);
    if (!stored && is_refusal(stored.error())) {
        context.source_checkpoint_refused = true;
        co_return target_doc->last_seq;
    }
    co_return zero;
}

DbResult<void> write_one(AdapterPtr adapter, Seq seq, const CheckpointContext& context,
                         std::vector<CheckpointHistory> prior) {
    // The document is built once; a retry after a conflict replaces only its revision.
    auto doc = CheckpointDoc::next(context.session_id, seq, std::move(prior));
    doc.rev = co_await read_rev(adapter, context.replication_id);
    auto value = doc.to_json();
    auto stored = co_await adapter->put_local(context.replication_id, std::move(value));
    if (stored || stored.error().kind() != DbErrorKind::Conflict) co_return stored;
    // Someone else's write (or a stale revision) came between: one more try with the revision read again.
    doc.rev = co_await read_rev(adapter, context.replication_id);
    auto again = doc.to_json();
    co_return co_await adapter->put_local(context.replication_id, std::move(again));
}

DbResult<void> write(Seq seq, CheckpointContext& context, AdapterPtr source, AdapterPtr target) {
    const bool refused = context.source_checkpoint_refused;
    auto carried = co_await read_doc(refused ? target : source, context.replication_id);
    std::vector<CheckpointHistory> history;
    // An unreadable checkpoint doesn't stop the write; the history then starts anew with this
    // session.
    if (carried) history = std::move(carried->history);

    // The target goes first, and its failure ends the write. If the source write then fails, the
    // source merely lags behind, and the lower sequence repeats changes instead of skipping them.
    CO_TRY(co_await write_one(target, seq, context, history));
    if (refused) co_return std::expected<void, DbError>{};
    auto stored = co_await write_one(source, std::move(seq), context, std::move(history));
    if (!stored && is_refusal(stored.error())) {
        context.source_checkpoint_refused = true;
        co_return std::expected<void, DbError>{};
    }
    co_return stored;
}

}  // namespace checkpoint

}  // namespace dorvikdb::replication
