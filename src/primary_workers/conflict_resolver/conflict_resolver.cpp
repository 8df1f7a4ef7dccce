/*
 * Settles documents that hold several live revisions, one losing branch per round: it reads the
 * winner and one loser, finds their common ancestor, lets choose_merge decide, writes the merged
 * body with the loser's tombstone and reads the results through the write tables.
 * resolve_and_write repeats rounds for one id, resolve does so for a list, and scan feeds resolve
 * from the change feed. retry_ids and logged_rejections carry the unsettled ids between passes;
 * keep_scan stores them beside the sequence reached, so it has to run after resolve.
 */
#include "primary_workers/conflict_resolver/conflict_resolver.hpp"

#include "primary_workers/schema_gate.hpp"
#include "primary_workers/store/writes.hpp"
#include "primary_workers/wake_filters.hpp"

#include <common/log.hpp>
#include <dorvikdb/local_text.hpp>
#include <pos_guard/kept_copy.hpp>

#include <boost/json/parse.hpp>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
#include <unordered_set>

namespace tezgaro::primary_workers::conflict_resolver {

namespace json = boost::json;
using dorvikdb::DbErrorKind;
using dorvikdb::DocResult;
using dorvikdb::Document;

namespace {

constexpr std::string_view UNKNOWN_ERROR = "bilinmeyen hata";
constexpr std::string_view TOMBSTONE_FAILED = "Kaybeden dal tombstone başarısız: ";
constexpr std::string_view WINNER_ONLY = "Kazanan yazıldı ancak kaybeden dal tombstone başarısız: ";
constexpr std::string_view WRITE_FAILED = "Çakışma çözümü yazması başarısız: ";
constexpr std::string_view RECOVERY_FAILED = "Çakışma çözümü yazması ve K-1a kurtarması başarısız: ";

// ---- the write tables: each a list of rows, the first row whose conditions hold decides ----

enum class Is : uint8_t { any, yes, no };

// What a row asks of one result of the bulk write; an absent result is neither ok nor refused.
struct SlotTest {
    // A test left at any sets no condition, so a row spells out only what it depends on.
    Is present = Is::any;
    Is ok = Is::any;
    Is rev = Is::any;
    Is refused = Is::any;
};

// settle_as_read reports the revision the winner was read with, settle_first the one in the first
// result, and recover goes on to recover_merged. After transient the id is kept for a retry, after
// reject it is not.
enum class Act : uint8_t { settle_as_read, settle_first, reject, transient, recover };
// Whose reason a transient text or a rejection carries.
enum class ReasonOf : uint8_t { none, first, second, prior };

struct WriteRow {
    SlotTest first;
    SlotTest second;
    Act act;
    std::string_view text;
    ReasonOf reason = ReasonOf::none;
};

constexpr SlotTest ANY{};
constexpr SlotTest ABSENT{.present = Is::no};
constexpr SlotTest OK{.present = Is::yes, .ok = Is::yes};
// Needed in the rows after which the code dereferences the result's rev, because an ok result
// alone does not promise one.
constexpr SlotTest OK_REV{.present = Is::yes, .ok = Is::yes, .rev = Is::yes};
constexpr SlotTest REFUSED{.present = Is::yes, .ok = Is::no, .refused = Is::yes};
// Also matches a refused result, so a table has to list REFUSED before it for a refusal to be told
// apart.
constexpr SlotTest FAILED{.present = Is::yes, .ok = Is::no};

// The tombstone alone.
constexpr std::array TOMBSTONE_ALONE = {
    WriteRow{ABSENT, ANY, Act::transient, TOMBSTONE_FAILED, ReasonOf::first},
    WriteRow{OK, ANY, Act::settle_as_read, {}},
    WriteRow{REFUSED, ANY, Act::reject, {}, ReasonOf::first},
    WriteRow{FAILED, ANY, Act::transient, TOMBSTONE_FAILED, ReasonOf::first},
};

// The new winner, then the tombstone.
constexpr std::array WINNER_AND_TOMBSTONE = {
    WriteRow{ABSENT, ANY, Act::transient, WRITE_FAILED, ReasonOf::first},
    WriteRow{OK, ABSENT, Act::transient, WINNER_ONLY, ReasonOf::second},
    WriteRow{ANY, ABSENT, Act::transient, WRITE_FAILED, ReasonOf::first},
    WriteRow{OK, REFUSED, Act::reject, {}, ReasonOf::second},
    WriteRow{OK, FAILED, Act::transient, WINNER_ONLY, ReasonOf::second},
    WriteRow{OK_REV, OK, Act::settle_first, {}},
    WriteRow{ANY, OK_REV, Act::recover, {}},
    WriteRow{ANY, ANY, Act::transient, WRITE_FAILED, ReasonOf::first},
};

// The recovery document alone; the reason is the new winner's of the write before.
constexpr std::array RECOVERY_ALONE = {
    WriteRow{OK_REV, ANY, Act::settle_first, {}},
    WriteRow{ANY, ANY, Act::transient, RECOVERY_FAILED, ReasonOf::prior},
};

// Only these two permission errors can lead to a rejection of the write; the tables treat other
// errors as something a later try may get past.
bool refused(const DocResult& r) {
    return r.error && (*r.error == DbErrorKind::Unauthorized || *r.error == DbErrorKind::Forbidden);
}

bool holds(Is want, bool fact) { return want == Is::any || (want == Is::yes) == fact; }

// A null result fails every test that wants yes and passes every test that wants no. FAILED
// therefore asks for presence as well, since ok = no by itself would also match a missing result.
bool matches(const SlotTest& t, const DocResult* r) {
    return holds(t.present, r) && holds(t.ok, r && r->ok) && holds(t.rev, r && r->rev) &&
        holds(t.refused, r && !r->ok && refused(*r));
}

// Accepts null, so the rows for an absent result can use it without a check of their own.
std::string reason_of(const DocResult* r) { return r && r->reason ? *r->reason : std::string(UNKNOWN_ERROR); }

// The pointers lead into the table and into the vector given to classify, so that vector must stay
// alive and unchanged while this is in use.
struct Classified {
    const WriteRow* row;
    const DocResult* first;
    const DocResult* second;
};

// The order of the rows is part of the meaning. If the new winner failed and the tombstone was
// stored with a rev, WINNER_AND_TOMBSTONE passes over the ABSENT rows, the rows that want an ok
// winner and OK_REV, and stops at recover. Moving the catch-all row up would hide that case.
template <size_t N>
Classified classify(const std::array<WriteRow, N>& table, const std::vector<DocResult>& results) {
    const DocResult* first = results.empty() ? nullptr : &results[0];
    const DocResult* second = results.size() < 2 ? nullptr : &results[1];
    for (const auto& row : table)
        if (matches(row.first, first) && matches(row.second, second)) return {&row, first, second};
    return {&table.back(), first, second};  // every table ends with a row for any results
}

// ---- one round ----

struct Done {};
using RoundOutcome = std::variant<ResolvedRevision, Done, Transient, ConflictRejection>;

// A null pointer or a value that is no array gives an empty list, and elements that are not
// strings are dropped.
std::vector<std::string> json_strings(const json::value* v) {
    std::vector<std::string> out;
    if (v && v->is_array())
        for (const auto& e : v->get_array())
            if (e.is_string()) out.emplace_back(e.get_string());
    return out;
}

std::string rev_text(const Document& doc) { return doc.rev ? doc.rev->to_string() : std::string(); }

struct Round {
    Document winner;
    // Not empty once read_round hands out a Round; resolve_round takes the first one as the loser.
    std::vector<std::string> conflict_revs;
    std::optional<std::string> db_name;

    // Winner 3-c with the conflicts 3-a and 2-b gives the key 3-c|3-a|2-b. resolve compares it
    // with the key logged last, so the notice is repeated only when the revisions have changed.
    ConflictRejection rejection(std::string r, MergeRefusal refusal) const {
        std::string key = std::move(r);
        for (const auto& c : conflict_revs) (key += '|') += c;
        return {std::move(key), std::move(refusal)};
    }
    // For a tombstone the store refused: the store's reason goes into the notice, so the log tells
    // this case from a refusal by the merge rules.
    ConflictRejection losing_branch_rejection(std::string r, std::string_view reason) const {
        return rejection(std::move(r),
                         {winner.id, "kaybeden dal kalıcı olarak reddedildi (" + std::string(reason) + ")", db_name});
    }
};

Transient transient(const dorvikdb::DbError& e) { return {e.message()}; }

}  // namespace

// Works on a copy of the body. A body that is no object comes back without the two members, and a
// document without a revision gets no _rev put in.
json::value revision_json(const Document& doc) {
    json::value out = doc.body;
    if (auto* o = out.if_object()) {
        (*o)["_id"] = doc.id;
        if (doc.rev) (*o)["_rev"] = doc.rev->to_string();
    }
    return out;
}

// Used before a write and on both sides of the unchanged comparison, because revision_json puts in
// _id and _rev and the reads ask for _conflicts and _revisions, which are no part of the merged
// content.
json::value strip_special_members(json::value value) {
    if (auto* o = value.if_object()) {
        // The iterator advances only when nothing was erased: erase already returns the next
        // position to look at, and a further step would skip a member.
        for (auto it = o->begin(); it != o->end();) {
            if (it->key().starts_with('_'))
                it = o->erase(it);
            else
                ++it;
        }
    }
    return value;
}

namespace {

// The revision both branches grew from, where the store still holds it; none where the histories share none.
boost::asio::awaitable<std::expected<std::optional<json::value>, Transient>> read_ancestor(const WorkerContext& context,
                                                                                           const std::string& id,
                                                                                           const json::value& first,
                                                                                           const json::value& second) {
    // Both reads asked for revs, so the bodies carry _revisions. A missing or malformed one is
    // treated like histories that share nothing.
    const auto winner_history = parse_revision_history(first);
    const auto loser_history = parse_revision_history(second);
    if (!winner_history || !loser_history) co_return std::nullopt;
    const auto rev = common_ancestor_rev(*winner_history, *loser_history);
    if (!rev) co_return std::nullopt;
    dorvikdb::GetOptions base_options{.rev = *rev};
    auto base = co_await context.database.get_with(id, std::move(base_options));
    if (base) co_return revision_json(*base);
    // NotFound means the ancestor's body is no longer held, and the merge goes on without it.
    // Another error ends the round instead, since choose_merge may pick a different rule when it
    // gets no ancestor.
    if (base.error().kind() != DbErrorKind::NotFound) co_return std::unexpected(transient(base.error()));
    co_return std::nullopt;
}

// What one round merged, written beside the losing branch's tombstone.
struct MergedWrite {
    // Already stripped of the members that begin with an underscore, so it can be written as it
    // stands.
    json::value merged;
    MergeKind kind;
    bool unchanged;  // the merged body is the winner's own: the tombstone went alone
    // The revision the winner was read with. It is the one to report when the tombstone went
    // alone, as the winner then got no new revision.
    std::string winner_rev;
    std::string loser_id;
};

// The tombstone ended the losing branch but the merged body is stored nowhere: it is stored as a live child of
// the tombstone, and the next round merges it with the current winner.
boost::asio::awaitable<RoundOutcome> recover_merged(const WorkerContext& context, const Round& round, MergedWrite write,
                                                    DocResult winner_result, std::string tombstone_rev) {
    auto tomb_rev = dorvikdb::parse_rev(tombstone_rev);
    if (!tomb_rev) co_return transient(tomb_rev.error());
    std::vector<Document> recovery;
    recovery.push_back(Document{.id = std::move(write.loser_id),
                                .rev = std::move(*tomb_rev),
                                .body = std::move(write.merged),
                                .attachments = round.winner.attachments,
                                .deleted = false});
    auto recovered = co_await store::bulk_write_events(context, std::move(recovery));
    if (!recovered) co_return transient(recovered.error());
    // One document was sent, so only the first result matters and the rows leave the second open.
    const auto r = classify(RECOVERY_ALONE, *recovered);
    // Returning a record rather than Done is what makes resolve_and_write run another round, in
    // which the stored child is read as a conflict.
    if (r.row->act == Act::settle_first) co_return ResolvedRevision{round.winner.id, *r.first->rev, write.kind};
    co_return Transient{std::string(r.row->text) + reason_of(&winner_result)};
}

// The round's outcome by the results of its write, by the write's table.
boost::asio::awaitable<RoundOutcome> settle_written(const WorkerContext& context, const Round& round, MergedWrite write,
                                                    std::vector<DocResult> written) {
    // The choice of table also fixes where the tombstone's result stands: first when it went
    // alone, second when a new winner was written before it.
    const auto c = write.unchanged ? classify(TOMBSTONE_ALONE, written) : classify(WINNER_AND_TOMBSTONE, written);
    const auto settle = [&](std::string rev) { return ResolvedRevision{round.winner.id, std::move(rev), write.kind}; };
    switch (c.row->act) {
        case Act::settle_as_read:
            co_return settle(write.winner_rev);
        case Act::settle_first:
            // The settle_first row asks for OK_REV, so both the result and its rev are there.
            co_return settle(*c.first->rev);
        case Act::reject: {
            // In the two-document write the new winner is already stored; the key names it.
            const std::string r = !write.unchanged && c.first->rev ? *c.first->rev : write.winner_rev;
            co_return round.losing_branch_rejection(r, reason_of(write.unchanged ? c.first : c.second));
        }
        case Act::transient:
            // The chosen pointer is null when the result is absent; reason_of then gives the
            // general text.
            co_return Transient{std::string(c.row->text) +
                                reason_of(c.row->reason == ReasonOf::first ? c.first : c.second)};
        case Act::recover:
            break;
    }
    // Only the recover row leads here. It asks for a second result with a rev, and a second result
    // implies a first, so both can be dereferenced.
    DocResult winner_result = *c.first;
    std::string tombstone_rev = *c.second->rev;
    co_return co_await recover_merged(context, round, std::move(write), std::move(winner_result),
                                      std::move(tombstone_rev));
}

// The winner with its conflicts read; Done where it has none to resolve (or is gone, or is an event).
boost::asio::awaitable<std::variant<Round, RoundOutcome>> read_round(const WorkerContext& context,
                                                                     const std::string& id) {
    // Named options: a braced temporary inside co_await is destroyed twice by this compiler.
    dorvikdb::GetOptions winner_options{.revs = true, .conflicts = true};
    auto read = co_await context.database.get_with(id, std::move(winner_options));
    if (!read) {
        if (read.error().kind() == DbErrorKind::NotFound) co_return RoundOutcome{Done{}};
        co_return RoundOutcome{transient(read.error())};
    }
    Round round{std::move(*read), {}, std::nullopt};
    const auto* body = round.winner.body.if_object();
    round.conflict_revs = json_strings(body ? body->if_contains("_conflicts") : nullptr);
    if (round.conflict_revs.empty()) co_return RoundOutcome{Done{}};
    // body cannot be null here: without an object body the list of conflicts would have been empty
    // and the round would have ended above.
    if (const auto* db = body->if_contains("db_name"); db && db->is_string())
        round.db_name = std::string(db->get_string());
    if (is_event_database(round.db_name)) co_return RoundOutcome{Done{}};
    co_return std::move(round);
}

// Merges the winner with one conflict revision only. The others wait for the next round, which
// reads the document anew, because this round's write can change which revision wins and what its
// body holds.
boost::asio::awaitable<RoundOutcome> resolve_round(const WorkerContext& context, const std::string& id) {
    auto read = co_await read_round(context, id);
    if (auto* outcome = std::get_if<RoundOutcome>(&read)) co_return std::move(*outcome);
    const Round round = std::move(std::get<Round>(read));
    const std::string winner_rev = rev_text(round.winner);

    dorvikdb::GetOptions loser_options{.rev = round.conflict_revs.front(), .revs = true};
    auto loser = co_await context.database.get_with(id, std::move(loser_options));
    if (!loser) {
        if (loser.error().kind() == DbErrorKind::NotFound) co_return Done{};
        co_return transient(loser.error());
    }
    // From here on first is the winner and second the loser. The order matters, since the merge
    // rules give a tie to the first body and take the document's id and db_name from it.
    const json::value first = revision_json(round.winner);
    const json::value second = revision_json(*loser);
    auto ancestor = co_await read_ancestor(context, id, first, second);
    if (!ancestor) co_return std::move(ancestor.error());

    // ancestor is an optional inside an expected, hence the two stars. A null pointer selects the
    // rule for a missing ancestor.
    auto merge = choose_merge(first, second, *ancestor ? &**ancestor : nullptr);
    if (auto* refusal = std::get_if<MergeRefusal>(&merge)) co_return round.rejection(winner_rev, std::move(*refusal));
    auto& chosen = std::get<MergedBody>(merge);
    MergedWrite write{.merged = strip_special_members(std::move(chosen.body)),
                      .kind = chosen.kind,
                      .unchanged = false,
                      .winner_rev = winner_rev,
                      .loser_id = loser->id};
    // Checked before anything is written, so a merged body that fails the schema leaves both
    // branches as they were.
    if (auto gate = schema_gate::check(write.merged); !gate)
        co_return round.rejection(
            winner_rev, {round.winner.id, "şema doğrulaması başarısız (" + gate.error().text() + ")", round.db_name});

    // Both sides are stripped, so the revision members do not make equal content look different.
    // For equal content a new winner revision would add nothing, and only the tombstone is sent.
    write.unchanged = write.merged == strip_special_members(round.winner.body);
    std::vector<Document> docs;
    if (!write.unchanged)
        docs.push_back(Document{.id = round.winner.id,
                                .rev = round.winner.rev,
                                .body = write.merged,
                                .attachments = round.winner.attachments,
                                .deleted = false});
    // Has to come last: classify reads the results by position, and the table for two documents
    // expects the new winner first. The loser's own rev as parent makes the deletion end that
    // branch and not the winner's.
    docs.push_back(
        Document{.id = loser->id, .rev = loser->rev, .body = json::object(), .attachments = {}, .deleted = true});
    auto written = co_await store::bulk_write_events(context, std::move(docs));
    // This is the failure of the write as a whole; failures of single documents are inside the
    // results and go through the tables.
    if (!written) co_return transient(written.error());
    co_return co_await settle_written(context, round, std::move(write), std::move(*written));
}

}  // namespace

// Repeats rounds until a read finds no conflict. A document with three conflict revisions, each
// merged at the first try, takes three settled rounds and a fourth that gives Done.
boost::asio::awaitable<ResolveOutcome> ConflictResolver::resolve_and_write(std::string id) {
    Settled settled;
    // The bound is needed because the number of branches need not fall with each round:
    // recover_merged stores a new live branch, and other writers can add more.
    for (size_t round = 0; round < MAX_ROUNDS; ++round) {
        auto outcome = co_await resolve_round(context_, id);
        if (auto* record = std::get_if<ResolvedRevision>(&outcome)) {
            settled.records.push_back(std::move(*record));
            // The settled round changed the document's revisions, so the key logged for them no
            // longer describes it.
            logged_rejections.erase(id);
            continue;
        }
        if (std::holds_alternative<Done>(outcome)) {
            logged_rejections.erase(id);
            co_return settled;
        }
        if (auto* t = std::get_if<Transient>(&outcome)) co_return std::move(*t);
        co_return std::get<ConflictRejection>(std::move(outcome));
    }
    co_return settled;
}

// Keeps the bookkeeping for each id: a settled one leaves retry_ids, a transient one enters it,
// and a rejected one leaves it but stays in logged_rejections. One failing document does not stop
// the rest of the list.
boost::asio::awaitable<std::vector<ResolvedRevision>> ConflictResolver::resolve(std::vector<std::string> ids) {
    std::vector<ResolvedRevision> out;
    for (auto& id : ids) {
        // The id is copied into the call, because the bookkeeping below still needs it.
        auto outcome = co_await resolve_and_write(id);
        if (auto* s = std::get_if<Settled>(&outcome)) {
            std::ranges::move(s->records, std::back_inserter(out));
            retry_ids.erase(id);
        } else if (auto* t = std::get_if<Transient>(&outcome)) {
            common::log_warn(LOG_TAG, "Çakışma geçici hatayla çözülemedi ({}): {}", id, t->message);
            retry_ids.insert(id);
        } else {
            auto& rejection = std::get<ConflictRejection>(outcome);
            retry_ids.erase(id);
            // try_emplace gets a copy of the key, which is why the key can still be compared and
            // moved below. With 3-c|3-a logged before, the same key is passed over, while 4-d|3-a
            // replaces it and is logged. The map lives in memory only, so a new resolver logs a
            // standing refusal once more.
            auto [entry, added] = logged_rejections.try_emplace(id, rejection.key);
            if (!added && entry->second == rejection.key) continue;
            entry->second = std::move(rejection.key);
            log_conflict_kept(rejection.refusal);
        }
    }
    co_return out;
}

boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>> ConflictResolver::candidates() {
    auto listed = co_await candidates_after(dorvikdb::Seq());
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    co_return std::move(listed->ids);
}

boost::asio::awaitable<std::expected<ConflictResolver::Listed, dorvikdb::DbError>> ConflictResolver::candidates_after(
    dorvikdb::Seq since) {
    // The change feed names every live document once with its conflicts; asking it for `db_name` alone spares
    // building every body, which a listing with documents would.
    Listed out;
    // Each page starts at the last_seq of the page before, and a page shorter than SCAN_PAGE is
    // the last. 2500 rows come as 1000, 1000 and 500; exactly 2000 rows take a third read that
    // returns none.
    for (;;) {
        dorvikdb::ChangesQuery query{.since = since,
                                     .limit = SCAN_PAGE,
                                     .include_docs = true,
                                     .conflicts = true,
                                     .doc_members = std::vector<std::string>{"db_name"}};
        auto page = co_await context_.database.changes(std::move(query));
        if (!page) co_return std::unexpected(std::move(page.error()));
        for (auto& row : page->results) {
            if (row.deleted || !row.conflicts || row.conflicts->empty()) continue;
            std::optional<std::string_view> db_name;
            if (const auto* doc = row.doc ? row.doc->if_object() : nullptr)
                if (const auto* db = doc->if_contains("db_name"); db && db->is_string()) db_name = db->get_string();
            if (!is_event_database(db_name)) out.ids.push_back(std::move(row.id));
        }
        const bool last = page->results.size() < SCAN_PAGE;
        since = std::move(page->last_seq);
        if (last) break;
    }
    // since has moved on to the end of the last page read, which is the position a later scan can
    // start from.
    out.last_seq = std::move(since);
    // unique removes only neighbours, so the sort must come first. A document that changes between
    // two page reads can come up on both pages.
    std::ranges::sort(out.ids);
    const auto [first, last] = std::ranges::unique(out.ids);
    out.ids.erase(first, last);
    co_return out;
}

// Whatever is wrong with the kept state, be it a failed read, bad JSON, a wrong type or a stamp
// that does not fit, the answer is nullopt. scan then reads the whole feed, which costs time but
// leaves no change out.
boost::asio::awaitable<std::optional<ConflictResolver::KeptScan>> ConflictResolver::kept_scan() {
    const auto adapter = context_.database.adapter();
    auto text = co_await pos_guard::read_kept_text(*adapter, SCAN_STATE_DOC);
    if (!text || !*text) co_return std::nullopt;
    boost::system::error_code ec;
    const auto value = json::parse(**text, ec);
    const auto* kept = ec ? nullptr : value.if_object();
    if (kept == nullptr) co_return std::nullopt;
    const auto* format = kept->if_contains("format");
    const auto* database = kept->if_contains("database");
    const auto* seq = kept->if_contains("seq");
    const auto* unsettled = kept->if_contains("unsettled");
    if (!format || !format->is_int64() || !database || !database->is_string() || !seq || !unsettled ||
        !unsettled->is_array())
        co_return std::nullopt;
    // Sets ec for a number that has no exact uint64 value, such as a negative or fractional one.
    const auto position = seq->to_number<uint64_t>(ec);
    if (ec) co_return std::nullopt;
    // The store is asked for its id and update sequence only once the kept text has the right
    // shape.
    auto id = co_await adapter->id();
    auto info = co_await adapter->info();
    if (!id || !info) co_return std::nullopt;
    const pos_guard::KeptStamp stamp{format->as_int64(), std::string(database->as_string()), position};
    if (!stamp.fits(SCAN_STATE_FORMAT, *id, info->update_seq)) co_return std::nullopt;
    KeptScan out{.seq = stamp.seq, .unsettled = {}};
    for (const auto& entry : unsettled->as_array()) {
        // One bad entry discards the whole state. Skipping it would drop an unsettled document
        // that the shorter feed read may not name again.
        if (!entry.is_string()) co_return std::nullopt;
        out.unsettled.emplace_back(entry.as_string());
    }
    co_return out;
}

boost::asio::awaitable<void> ConflictResolver::keep_scan(const dorvikdb::Seq& last_seq) {
    // kept_scan reads the position back as a number, so a sequence of another form cannot be kept
    // and the older state stays.
    if (!last_seq.is_number()) co_return;
    const auto adapter = context_.database.adapter();
    auto id = co_await adapter->id();
    if (!id) co_return;
    // The views borrow from retry_ids and logged_rejections, so neither may change before the text
    // is built. The set writes an id found in both only once and keeps the order stable.
    std::set<std::string_view> unsettled(retry_ids.begin(), retry_ids.end());
    for (const auto& entry : logged_rejections) unsettled.insert(entry.first);
    std::string text;
    pos_guard::write_kept_stamp(text, SCAN_STATE_FORMAT, *id, last_seq.as_number());
    pos_guard::write_kept_member(text, "unsettled");
    pos_guard::write_kept_texts(text, unsettled);
    text.push_back('}');
    // A failure leaves the older state, from which the next start reads more of the feed, never less.
    (void)co_await dorvikdb::put_local_text(*adapter, SCAN_STATE_DOC, std::move(text));
}

boost::asio::awaitable<std::expected<std::vector<ResolvedRevision>, dorvikdb::DbError>> ConflictResolver::scan() {
    // From the last scan's end, with the ids it left unsettled: what it settled and nothing changed since has no
    // conflict to look at. Without a state of this store's, the whole feed.
    const auto kept = co_await kept_scan();
    auto listed = co_await candidates_after(kept ? dorvikdb::Seq(kept->seq) : dorvikdb::Seq());
    if (!listed) co_return std::unexpected(std::move(listed.error()));
    auto ids = std::move(listed->ids);
    if (kept) {
        // An unsettled document that has not changed since the kept sequence is missing from the
        // new rows, so its id is added here. One that did change is then in both lists, and the
        // sort with unique leaves it once.
        ids.insert(ids.end(), kept->unsettled.begin(), kept->unsettled.end());
        std::ranges::sort(ids);
        const auto [first, last] = std::ranges::unique(ids);
        ids.erase(first, last);
    }
    // These views point into ids, so the erase below has to be done before ids is moved into
    // resolve.
    const std::unordered_set<std::string_view> current(ids.begin(), ids.end());
    // Forgets refusals of documents that are no longer candidates. A later conflict there is
    // logged again, and keep_scan does not carry the id on.
    std::erase_if(logged_rejections, [&](const auto& entry) { return !current.contains(entry.first); });
    auto settled = co_await resolve(std::move(ids));
    // Comes after resolve because it stores the ids resolve left unsettled. The sequence is the
    // one the listing ended at, so revisions written by resolve itself come up in the next scan.
    co_await keep_scan(listed->last_seq);
    co_return settled;
}

// Only a failed listing makes the pass fail; a transient error of a single document stays in
// retry_ids.
boost::asio::awaitable<PassResult> ConflictResolver::scan_database() {
    auto scanned = co_await scan();
    if (!scanned) co_return std::unexpected(std::move(scanned.error()));
    co_return PassResult{};
}

boost::asio::awaitable<void> ConflictResolver::resolve_docs(std::vector<std::string> ids) {
    co_await resolve(std::move(ids));
}

}  // namespace tezgaro::primary_workers::conflict_resolver
