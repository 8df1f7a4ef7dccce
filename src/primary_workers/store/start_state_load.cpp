// The set's load at start: from the kept start state when it fits the store, else by one projected walk of the
// whole store; and the start state kept as the set moves.
#include "primary_workers/store/check_event_cache_private.hpp"
#include "primary_workers/store/kept_start_state_private.hpp"

#include <common/memory.hpp>
#include <common/try.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/closed_days.hpp>
#include <pos_guard/guard.hpp>
#include <pos_guard/kept_copy.hpp>

#include <boost/json/array.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <array>
#include <functional>
#include <limits>
#include <memory_resource>
#include <ranges>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::store {

namespace {

// What the first walk finds of the documents of CHECK_BOUND_PREFIXES: each id with its text `checkId`, but for
// those of checks the walk already knows are not held (a closed day's: the check events sort before them), and
// the bodies of those the listing built whole.
struct BoundDocsWalk {
    std::vector<std::pair<std::string, std::optional<std::string>>> listed;
    Docs built;

    void add(std::string_view id, std::optional<std::string_view> check) {
        listed.emplace_back(id, check ? std::optional<std::string>(*check) : std::nullopt);
    }
};

std::optional<size_t> bound_prefix_of(std::string_view id) {
    for (size_t at = 0; at < std::size(CHECK_BOUND_PREFIXES); ++at)
        if (id.starts_with(CHECK_BOUND_PREFIXES[at])) return at;
    return std::nullopt;
}

// Holds the walked documents of one of CHECK_BOUND_PREFIXES whose check is held, as its own load would (the held
// ones' bodies read by id), complete up to `seq`. Not `whole` (the walk passed a document of a check held in the
// end): the prefix is read again instead.
StoreResult<void> hold_walked_bound_docs(const dorvikdb::Database& database, CheckEventCache& set,
                                         std::string_view prefix, BoundDocsWalk walk, const dorvikdb::Seq& seq,
                                         bool whole) {
    PrefixDocs& cache = prefix_docs(set, prefix);
    const auto held = [&](std::optional<std::string_view> check) {
        return !check || !set.open_days.dropped_checks.contains(*check);
    };
    Docs docs;
    if (whole) {
        std::vector<std::string> held_ids;
        for (auto& [id, check] : walk.listed)
            if (held(check)) held_ids.push_back(std::move(id));
        CO_TRY_ASSIGN(read, co_await live_docs_of(database, std::move(held_ids)));
        docs = std::move(read);
        for (auto& doc : walk.built)
            if (held(text_of(doc, "checkId"))) docs.push_back(std::move(doc));
    } else {
        CO_TRY_ASSIGN(read, co_await scan_held_of_checks(database, prefix, set.open_days));
        docs = std::move(read);
    }
    cache.loaded = false;
    clear_docs(cache);
    for (auto& doc : docs) {
        const std::string id(doc.get_object().at("_id").get_string());
        keep(cache, id, std::move(doc));
    }
    cache.last_seq = seq;
    rebuild_snapshot(cache);
    cache.loaded = true;
    co_return std::expected<void, dorvikdb::DbError>{};
}

// 2: receipts left the names the index holds; a copy of the first format holds them, and is read as a walk.
constexpr int64_t START_STATE_FORMAT = 2;
static_assert(START_STATE_DOC.starts_with(pos_guard::GUARD_LOCAL_PREFIX.substr(std::string_view("_local/").size())));

void write_text_or_null(std::string& out, std::optional<std::string_view> text) {
    if (text) {
        common::json::write_string(out, *text);
    } else {
        out += "null";
    }
}

// The loaded CHECK_BOUND_PREFIXES caches at the set's sequence, in that order; none while one of them is not.
std::optional<std::vector<PrefixDocs*>> bound_caches_at(CheckEventCache& set) {
    std::vector<PrefixDocs*> out;
    for (const auto prefix : CHECK_BOUND_PREFIXES) {
        const auto found = set.other_prefixes.find(prefix);
        if (found == set.other_prefixes.end() || !found->second.loaded || found->second.last_seq != set.last_seq)
            return std::nullopt;
        out.push_back(&found->second);
    }
    return out;
}

// Whether every part of the set is loaded at one sequence, settled: only then is it what a start reads back.
bool start_state_whole(CheckEventCache& set) {
    const DbNameIndex& index = set.db_names;
    if (!set.loaded || !index.loaded || index.last_seq != set.last_seq || !set.last_seq.is_number()) return false;
    if (!set.open_days.revived.empty() || set.open_days.days_changed) return false;
    return bound_caches_at(set).has_value();
}

// What the set holds, after the stamp in `out`, as a start reads it back. Written straight into the text: the
// same as a tree it is several times the text's size, at the moment the set is largest.
void write_start_state_members(std::string& out, CheckEventCache& set) {
    const OpenDayEvents& bounds = set.open_days;
    const DbNameIndex& index = set.db_names;
    pos_guard::write_kept_member(out, "closedDays");
    pos_guard::write_kept_texts(out, bounds.closed_days);
    pos_guard::write_kept_member(out, "dropped");
    write_dropped_checks(out, bounds.dropped_checks);
    // Each held event with the members the cache decides by, so a change read on top of it finds what it found.
    pos_guard::write_kept_member(out, "events");
    out.push_back('[');
    bool first = true;
    for (const auto& [id, doc_of] : set.docs) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        common::json::write_string(out, id);
        out.push_back(',');
        write_text_or_null(out, text_of(*doc_of, "aggregateId"));
        out.push_back(',');
        write_text_or_null(out, text_of(*doc_of, "businessDayId"));
        out.push_back(']');
    }
    out.push_back(']');
    pos_guard::write_kept_member(out, "bound");
    const auto bound = *bound_caches_at(set);
    for (size_t at = 0; at < bound.size(); ++at) {
        out.push_back(at == 0 ? '{' : ',');
        common::json::write_string(out, CHECK_BOUND_PREFIXES[at]);
        out.push_back(':');
        pos_guard::write_kept_texts(out, std::views::keys(bound[at]->docs));
    }
    out.push_back('}');
    pos_guard::write_kept_member(out, "names");
    // By name and then in id order, as the start adds them back (each at the end of its name's ids).
    KeptNamesText names;
    index.for_each_entry([&](const DbNameIndex::Entry& entry) {
        names.add(
            {.id = entry.id, .name = entry.name, .linked = entry.linked, .check = entry.check, .status = entry.status});
    });
    common::json::write_string(out, names.text());
}

}  // namespace

boost::asio::awaitable<void> keep_start_state(const dorvikdb::Database& database, CheckEventCache& set, bool now) {
    if (!now && !set.keep_due && !pos_guard::kept_far_behind(set.kept_seq, set.last_seq, START_STATE_KEEP_EVERY))
        co_return;
    if (!start_state_whole(set)) co_return;  // kept once it is whole again
    auto db_id = co_await database.adapter()->id();
    if (!db_id) co_return;
    const uint64_t seq = std::get<uint64_t>(set.last_seq.value());
    std::string text;
    // A little over the last one's size: the next copy is usually a few changes larger.
    text.reserve(set.kept_size + set.kept_size / 16);
    pos_guard::write_kept_stamp(text, START_STATE_FORMAT, *db_id, seq);
    write_start_state_members(text, set);
    text.push_back('}');
    set.kept_size = text.size();
    // A failure leaves the older copy, which a start still catches up from; tried again once as far past this
    // one, so a store that refuses it is not written the whole state at every refresh.
    (void)co_await dorvikdb::put_local_text(*database.adapter(), START_STATE_DOC, std::move(text));
    set.kept_seq = seq;
    set.keep_due = false;
    // The calendar beside it, which a start would otherwise list and fold from every business-day event.
    if (set.calendar != nullptr) co_await set.calendar->keep(database, *db_id, seq, set.days_seen_at);
}

namespace {

// Fills the set's caches from a kept start state as its text is read.
class StartStateLoad final : public StartStateSink {
public:
    explicit StartStateLoad(CheckEventCache& set) : set_(set) {}

    std::array<std::vector<std::string>, std::size(CHECK_BOUND_PREFIXES)> bound_ids;
    // Each held event as the stub it was kept as: one no change replaces is read by id after the changes.
    std::vector<std::pair<std::string, const value*>> stubs;

    void closed_day(std::string_view day) override { set_.open_days.closed_days.emplace(day); }
    bool dropped_checks(std::string_view entries) override {
        return set_.open_days.dropped_checks.take_front_coded(entries);
    }
    void dropped_check(std::string_view check) override {
        set_.open_days.dropped_checks.insert(check);  // kept in order: straight into the packed part
    }
    void held_event(std::string_view id, std::optional<std::string_view> check,
                    std::optional<std::string_view> day) override {
        // Only the members the cache decides by, until its body is read.
        boost::json::object stub;
        if (check) stub.emplace("aggregateId", *check);
        if (day) stub.emplace("businessDayId", *day);
        std::string held(id);
        keep(set_, held, value(std::move(stub)));
        const value* kept = set_.docs.find(held)->second.get();
        stubs.emplace_back(std::move(held), kept);
    }
    void bound_doc(size_t prefix, std::string_view id) override { bound_ids[prefix].emplace_back(id); }
    void named(std::string_view id, std::string_view name, bool linked, std::optional<std::string_view> check,
               std::optional<std::string_view> status) override {
        set_.db_names.add_kept(id, name, linked ? check : std::nullopt, linked ? status : std::nullopt);
    }
    bool named_text(std::string_view text) override {
        DbNameIndex& index = set_.db_names;
        index.take_kept_text(text);
        const bool read = read_kept_names(
            text, [&](const KeptName& entry) { named(entry.id, entry.name, entry.linked, entry.check, entry.status); });
        index.take_kept_text({});
        return read;
    }

private:
    CheckEventCache& set_;
};

// Loads the set from a kept state that fits the store; false (the set left for the walk to load) when it does
// not parse, lets go of a day no longer closed, or names a held document the store lost without a change.
StoreResult<bool> load_kept_state(const dorvikdb::Database& database, CheckEventCache& set) {
    CO_TRY_ASSIGN(info, co_await database.info());
    CO_TRY_ASSIGN(db_id, co_await database.adapter()->id());
    auto text = co_await dorvikdb::get_local_text(*database.adapter(), START_STATE_DOC);
    if (!text) {
        if (text.error().kind() == dorvikdb::DbErrorKind::NotFound) co_return false;
        co_return std::unexpected(std::move(text.error()));
    }
    CO_TRY_ASSIGN(closed_now, co_await closed_days_of(database, set.calendar));

    const auto give_up = [&set] {
        set.loaded = false;
        clear_docs(set);
        set.open_days = OpenDayEvents();
        set.db_names = DbNameIndex();
        for (const auto prefix : CHECK_BOUND_PREFIXES) set.other_prefixes.erase(std::string(prefix));
        return false;
    };
    DbNameIndex& index = set.db_names;
    index = DbNameIndex();
    clear_docs(set);
    set.open_days = OpenDayEvents();
    StartStateLoad load(set);
    // Read into the caches as it is parsed; a copy that turns out not to fit is dropped from them after.
    const auto stamp = read_start_state(*text, load);
    index.seal_kept();
    text->clear();
    text->shrink_to_fit();
    if (!stamp || !stamp->fits(START_STATE_FORMAT, db_id, info.update_seq)) co_return give_up();
    const dorvikdb::Seq seq(stamp->seq);
    days_seen(set, seq);  // the changes after it are read as rows below
    const pos_guard::DaySet& kept_closed = set.open_days.closed_days;
    if (!std::ranges::includes(closed_now, kept_closed)) co_return give_up();  // a closed day opened again
    // A calendar that moved since is settled after the changes, as a running set would settle it; one that did
    // not is what the kept state holds, unless a change read below moves it.
    set.open_days.days_changed = kept_closed != closed_now;
    auto& bound_ids = load.bound_ids;
    const auto& stubs = load.stubs;
    for (size_t at = 0; at < bound_ids.size(); ++at) {
        PrefixDocs& cache = prefix_docs(set, CHECK_BOUND_PREFIXES[at]);
        clear_docs(cache);
        CO_TRY_ASSIGN(docs, co_await live_docs_of(database, std::move(bound_ids[at])));
        for (auto& doc : docs) {
            const std::string id(doc.get_object().at("_id").get_string());
            keep(cache, id, std::move(doc));
        }
        cache.last_seq = seq;
        cache.loaded = true;
    }
    index.last_seq = seq;
    index.loaded = true;
    set.last_seq = seq;
    set.loaded = true;
    // The changes since the kept state, read once for all of them, as a running set reads them.
    if (seq != info.update_seq)
        CO_TRY(co_await read_for_all(database, set, Follower{.docs = &set, .prefix = CHECK_EVENT_PREFIX}, seq));
    // The held events no change reached are as they were kept: their bodies are read now.
    std::vector<std::string> unread;
    for (const auto& [id, stub] : stubs)
        if (const auto held = set.docs.find(id); held != set.docs.end() && held->second.get() == stub)
            unread.push_back(id);
    const size_t asked = unread.size();
    CO_TRY_ASSIGN(bodies, co_await live_docs_of(database, std::move(unread)));
    if (bodies.size() != asked) co_return give_up();
    for (auto& doc : bodies) {
        const std::string id(doc.get_object().at("_id").get_string());
        keep(set, id, std::move(doc));
    }
    rebuild_snapshot(set);
    for (const auto prefix : CHECK_BOUND_PREFIXES) rebuild_snapshot(prefix_docs(set, prefix));
    set.kept_seq = std::get<uint64_t>(seq.value());
    co_return true;
}

}  // namespace

StoreResult<void> load_first_walk(const dorvikdb::Database& database, CheckEventCache& set) {
    CO_TRY_ASSIGN(info, co_await database.info());
    DbNameIndex& index = set.db_names;
    // No reserve by the store's count: most documents of a year are of HISTORY_NAMES, which the index holds none of.
    index = DbNameIndex();  // what a failed load left
    days_seen(set, info.update_seq);
    HeldEventsWalk walk;
    CO_TRY_ASSIGN(closed, co_await closed_days_of(database, set.calendar));
    walk.closed = std::move(closed);
    std::set<std::string, std::less<>> built;  // check events the test sent to be built: they name no check
    std::array<BoundDocsWalk, std::size(CHECK_BOUND_PREFIXES)> bound;
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members = index_and_check_event_members();
    // Called on the listing's thread while this coroutine waits for the listing: the caches are not shared then.
    const dorvikdb::ScopedPrefilterTest scoped([&](const value& members) {
        const auto id = text_of(members, "_id");
        if (!id) return false;
        index.add_listed(*id, members);
        if (const auto at = bound_prefix_of(*id)) {
            const auto check = text_of(members, "checkId");
            if (!check || !walk.passes(*check)) bound[*at].add(*id, check);
            return false;
        }
        if (!id->starts_with(CHECK_EVENT_PREFIX) || walk.add(members)) return false;
        built.emplace(*id);
        return true;
    });
    prefilter->test = scoped.test();
    dorvikdb::AllDocsOptions listing;
    listing.include_docs = true;
    listing.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(listing)));
    // The rest the listing built are those it could not project: each is read from its body.
    for (auto& doc : collect_live_docs(std::move(reply.rows))) {
        const std::string id(doc.get_object().at("_id").get_string());
        if (built.contains(id)) {
            walk.unnamed.push_back(std::move(doc));
            continue;
        }
        index.apply(id, &doc);
        if (const auto at = bound_prefix_of(id)) {
            bound[*at].built.push_back(std::move(doc));
        } else if (id.starts_with(CHECK_EVENT_PREFIX) && !walk.add(doc)) {
            walk.unnamed.push_back(std::move(doc));
        }
    }
    // Both are complete up to the sequence taken before the walk; a change made during it is read again.
    index.last_seq = info.update_seq;
    index.loaded = true;
    // Read before the walk's list of checks goes with it.
    const bool bound_whole = walk.passed_but_held(&CheckDays::passed_bound).empty();
    CO_TRY(co_await hold_walked_events(database, set, std::move(walk)));
    set.last_seq = info.update_seq;
    CO_TRY(co_await read_prefix_changes(database, set, CHECK_EVENT_PREFIX));
    rebuild_snapshot(set);
    set.loaded = true;
    // The Kitchen's tickets and their events follow the checks now held; changes made during the walk reach them
    // (and the index) in one read.
    for (size_t at = 0; at < bound.size(); ++at)
        CO_TRY(co_await hold_walked_bound_docs(database, set, CHECK_BOUND_PREFIXES[at], std::move(bound[at]),
                                               info.update_seq, bound_whole));
    if (set.last_seq != info.update_seq) {
        const std::string_view first = CHECK_BOUND_PREFIXES[0];
        CO_TRY(co_await read_for_all(database, set, Follower{.docs = &prefix_docs(set, first), .prefix = first},
                                     info.update_seq));
    }
    co_return std::expected<void, dorvikdb::DbError>{};
}

StoreResult<void> load_at_start(const dorvikdb::Database& database, CheckEventCache& set) {
    // The walk's steps free far more than the set goes on holding (its lists, the state built and written): given
    // back at once, not when the slowest worker's first pass ends, and the walk's before the state is built, or
    // the two would add up. A kept state frees about its own text (a few hundred KB at a year), less than a give-
    // back costs once the heap is large: the one at the end of the start's first passes returns it.
    CO_TRY_ASSIGN(taken, co_await load_kept_state(database, set));
    if (taken) co_return std::expected<void, dorvikdb::DbError>{};
    CO_TRY(co_await load_first_walk(database, set));
    common::give_back_freed_memory();
    co_await keep_start_state(database, set, true);
    common::give_back_freed_memory();
    co_return std::expected<void, dorvikdb::DbError>{};
}

}  // namespace tezgaro::primary_workers::store
