#include "primary_workers/store/db_name_index.hpp"

#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <dorvikdb/collation.hpp>
#include <dorvikdb/query/index_rows.hpp>
#include <dorvikdb/query/local_find.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <bit>
#include <array>
#include <atomic>
#include <utility>

namespace tezgaro::primary_workers {

bool is_history_name(std::string_view name) {
    return std::ranges::any_of(HISTORY_NAMES,
                               [&](std::string_view history) { return dorvikdb::compare_utf16(name, history) == 0; });
}

void DbNameIndex::place(const std::string& id, std::optional<std::string_view> name) {
    take_kept(id);
    if (name && is_history_name(*name)) name.reset();
    const auto it = name_of_id.find(id);
    if (it != name_of_id.end()) {
        if (name && it->second == *name) return;
        const auto bucket = ids_of_name.find(it->second);
        bucket->second.erase(id);
        if (bucket->second.empty()) ids_of_name.erase(bucket);
        name_of_id.erase(it);
    }
    if (!name) return;
    const auto held = name_of_id.emplace(id, std::string(*name)).first;
    auto bucket = ids_of_name.find(*name);
    if (bucket == ids_of_name.end())
        bucket = ids_of_name.emplace(std::string(*name), std::set<std::string_view>()).first;
    bucket->second.insert(held->first);
}

uint64_t DbNameIndex::rows_named(std::string_view name) const {
    uint64_t rows = 0;
    for (const auto& [held, count] : rows_of_name)
        if (dorvikdb::compare_utf16(held, name) == 0) rows += count;
    return is_history_name(name) ? rows + rows_unheld : rows;
}

namespace {

bool is_linked_name(std::string_view name) {
    return std::ranges::any_of(CHECK_LINKED_NAMES,
                               [&](std::string_view linked) { return dorvikdb::compare_utf16(name, linked) == 0; });
}

std::optional<std::string> text_of(const boost::json::value* body, std::string_view member) {
    const auto* obj = body != nullptr ? body->if_object() : nullptr;
    const auto* found = obj ? obj->if_contains(member) : nullptr;
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string(found->get_string());
}

void unlist(std::unordered_map<std::string, std::set<std::string>>& lists, const std::optional<std::string>& key,
            const std::string& id) {
    if (!key) return;
    const auto ids = lists.find(*key);
    ids->second.erase(id);
    if (ids->second.empty()) lists.erase(ids);
}

}  // namespace

void DbNameIndex::link(const std::string& id, std::optional<std::string_view> name, const boost::json::value* body) {
    if (const auto before = linked_of_id.find(id); before != linked_of_id.end()) {
        unlist(linked_ids_of_check, before->second.check, id);
        unlist(linked_ids_of_status, before->second.status, id);
        linked_of_id.erase(before);
    }
    if (!name || !is_linked_name(*name)) return;
    Linked linked{.check = text_of(body, "checkId"), .status = text_of(body, "status")};
    if (linked.check) linked_ids_of_check[*linked.check].insert(id);
    if (linked.status) linked_ids_of_status[*linked.status].insert(id);
    linked_of_id.emplace(id, std::move(linked));
}

std::vector<std::string> DbNameIndex::ids_of_checks(std::string_view name,
                                                    const std::set<std::string, std::less<>>& checks) const {
    std::set<std::string_view> found;
    for (const auto& check : checks) {
        const auto ids = linked_ids_of_check.find(check);
        if (ids == linked_ids_of_check.end()) continue;
        for (const auto& id : ids->second)
            if (const auto held = name_of_id.find(id);
                held != name_of_id.end() && dorvikdb::compare_utf16(held->second, name) == 0)
                found.insert(id);
    }
    for (const auto& check : checks)
        kept_.each_with(kept_.by_check, check, [&](uint32_t row) {
            if (dorvikdb::compare_utf16(kept_.runs[kept_.rows[row].run].name, name) == 0) found.insert(kept_.id(row));
        });
    return {found.begin(), found.end()};
}

std::vector<std::string> DbNameIndex::ids_with_status(std::string_view name, std::string_view status) const {
    std::vector<std::string_view> held_ids;
    if (const auto ids = linked_ids_of_status.find(std::string(status)); ids != linked_ids_of_status.end())
        for (const auto& id : ids->second)
            if (const auto held = name_of_id.find(id);
                held != name_of_id.end() && dorvikdb::compare_utf16(held->second, name) == 0)
                held_ids.push_back(id);
    std::vector<std::string_view> packed;
    kept_.each_with(kept_.by_status, status, [&](uint32_t row) {
        if (dorvikdb::compare_utf16(kept_.runs[kept_.rows[row].run].name, name) == 0) packed.push_back(kept_.id(row));
    });
    // In id order within each run; rows of two runs (names that collate equal) are sorted together.
    if (!std::ranges::is_sorted(packed)) std::ranges::sort(packed);
    // Both in id order, and no id in both: a packed row a change reached is taken.
    std::vector<std::string_view> found;
    found.reserve(held_ids.size() + packed.size());
    std::ranges::merge(held_ids, packed, std::back_inserter(found));
    return {found.begin(), found.end()};
}

uint64_t DbNameIndex::next_load() {
    static std::atomic<uint64_t> loads{0};
    return ++loads;
}

std::vector<std::string> DbNameIndex::ids_named(std::string_view name) const {
    std::vector<std::string_view> ids;
    size_t lists = 0;
    for (const auto& [held, bucket] : ids_of_name)
        if (dorvikdb::compare_utf16(held, name) == 0) {
            ids.insert(ids.end(), bucket.begin(), bucket.end());
            ++lists;
        }
    for (const auto& run : kept_.runs)
        if (dorvikdb::compare_utf16(run.name, name) == 0) {
            for (uint32_t row = run.begin; row < run.end; ++row)
                if (!kept_.taken[row]) ids.push_back(kept_.id(row));
            ++lists;
        }
    // Texts of different bytes can collate equal (a stray byte stands for its own code point), and a name's
    // packed ids sit beside those a change moved: each list is in order, the whole is sorted once. No id is in
    // two lists.
    if (lists > 1) std::ranges::sort(ids);
    return {ids.begin(), ids.end()};
}

void DbNameIndex::for_each_entry(const std::function<void(const Entry&)>& visit) const {
    std::set<std::string_view> names;
    for (const auto& [name, ids] : ids_of_name) names.insert(name);
    for (const auto& run : kept_.runs) names.insert(run.name);
    // An id with its packed row, or none when the maps hold it.
    std::vector<std::pair<std::string_view, const KeptPart::Row*>> ids;
    for (const std::string_view name : names) {
        ids.clear();
        size_t lists = 0;
        if (const auto bucket = ids_of_name.find(name); bucket != ids_of_name.end()) {
            for (const std::string_view id : bucket->second) ids.emplace_back(id, nullptr);
            ++lists;
        }
        for (const auto& run : kept_.runs)
            if (run.name == name) {
                for (uint32_t row = run.begin; row < run.end; ++row)
                    if (!kept_.taken[row]) ids.emplace_back(kept_.id(row), &kept_.rows[row]);
                ++lists;
            }
        if (lists > 1) std::ranges::sort(ids, {}, [](const auto& entry) { return entry.first; });
        for (const auto& [id, row] : ids) {
            Entry entry{.id = id, .name = name};
            if (row != nullptr) {
                entry.linked = kept_.runs[row->run].linked;
                entry.check = kept_.text_or_none(row->check);
                entry.status = kept_.text_or_none(row->status);
            } else if (const auto linked = linked_of_id.find(std::string(id)); linked != linked_of_id.end()) {
                entry.linked = true;
                entry.check = linked->second.check;
                entry.status = linked->second.status;
            }
            visit(entry);
        }
    }
}

DbNameIndex::KeptPart::Text DbNameIndex::KeptPart::add(std::optional<std::string_view> text) {
    if (!text) return {};
    const std::less<const char*> before;
    if (!source.empty() && !before(text->data(), source.data()) &&
        !before(source.data() + source.size(), text->data() + text->size()))
        return {.at = static_cast<uint32_t>(text->data() - source.data()), .size = static_cast<uint32_t>(text->size())};
    const Text at{.at = static_cast<uint32_t>(texts.size()), .size = static_cast<uint32_t>(text->size())};
    texts.append(*text);
    return at;
}

std::optional<uint32_t> DbNameIndex::KeptPart::find(std::string_view wanted) const {
    for (const auto& run : runs) {
        const auto first = rows.begin() + run.begin;
        const auto last = rows.begin() + run.end;
        const auto at =
            std::ranges::lower_bound(first, last, wanted, {}, [this](const Row& row) { return text(row.id); });
        if (at != last && text(at->id) == wanted) return static_cast<uint32_t>(at - rows.begin());
    }
    return std::nullopt;
}

bool DbNameIndex::packs(std::string_view id, std::string_view name) {
    if (!kept_.open) return false;
    // Offsets are 32 bits: a part that would outgrow them is not packed.
    thread_local std::string probe;  // the maps are keyed by string: no allocation per entry to ask them
    const bool in_maps = !name_of_id.empty() && (probe.assign(id), name_of_id.contains(probe));
    const bool fits = kept_.texts.size() < (uint64_t{1} << 31) && !in_maps;
    const bool same_run = !kept_.runs.empty() && kept_.runs.back().name == name;
    // Ids ascend within a run, as the kept state writes them; ids of two runs are compared when sealed.
    if (fits && (!same_run || kept_.id(kept_.rows.size() - 1) < id)) return true;
    unpack_kept();
    return false;
}

void DbNameIndex::unpack_kept() {
    KeptPart part = std::move(kept_);
    kept_ = KeptPart();
    kept_.open = false;
    for (const auto& run : part.runs)
        for (uint32_t row = run.begin; row < run.end; ++row) {
            const auto& at = part.rows[row];
            add_fresh(part.text(at.id), run.name, part.text_or_none(at.check), part.text_or_none(at.status), nullptr);
        }
}

void DbNameIndex::take_kept_text(std::string_view text) {
    if (text.empty() || !kept_.open || !kept_.texts.empty() || text.size() >= (uint64_t{1} << 31)) {
        kept_.source = {};
        return;
    }
    kept_.texts.assign(text);
    kept_.source = text;
}

void DbNameIndex::seal_kept() {
    if (!kept_.open) return;
    kept_.open = false;
    if (kept_.rows.empty()) {
        kept_ = KeptPart();
        kept_.open = false;
        return;
    }
    // An id in two runs (a copy no start wrote) is added as add_kept adds it, the later entry over the earlier.
    for (size_t a = 0; a < kept_.runs.size(); ++a)
        for (size_t b = a + 1; b < kept_.runs.size(); ++b) {
            const auto id_of = [this](const KeptPart::Row& row) { return kept_.text(row.id); };
            const auto first =
                std::span(kept_.rows).subspan(kept_.runs[a].begin, kept_.runs[a].end - kept_.runs[a].begin);
            const auto second =
                std::span(kept_.rows).subspan(kept_.runs[b].begin, kept_.runs[b].end - kept_.runs[b].begin);
            auto i = first.begin();
            auto j = second.begin();
            while (i != first.end() && j != second.end()) {
                const auto x = id_of(*i);
                const auto y = id_of(*j);
                if (x == y) {
                    unpack_kept();
                    return;
                }
                if (x < y) {
                    ++i;
                } else {
                    ++j;
                }
            }
        }
    for (const auto& run : kept_.runs) {
        auto rows = rows_of_name.find(run.name);
        if (rows == rows_of_name.end()) rows = rows_of_name.emplace(run.name, 0).first;
        rows->second += run.end - run.begin;
    }
    kept_.chain(kept_.by_check);
    kept_.chain(kept_.by_status);
}

void DbNameIndex::KeptPart::chain(Chains& chains) const {
    chains.heads.assign(std::bit_ceil(std::max<size_t>(rows.size() * 2, 16)), NONE);
    chains.next.assign(rows.size(), NONE);
    const size_t mask = chains.heads.size() - 1;
    // From the last row back, each put at the head of its chain: every chain then runs in row order.
    for (size_t row = rows.size(); row-- > 0;) {
        const Text at = rows[row].*chains.member;
        if (at.at == NONE) continue;
        uint32_t& head = chains.heads[std::hash<std::string_view>()(text(at)) & mask];
        chains.next[row] = head;
        head = static_cast<uint32_t>(row);
    }
}

void DbNameIndex::KeptPart::each_with(const Chains& chains, std::string_view wanted,
                                      const std::function<void(uint32_t)>& visit) const {
    if (chains.heads.empty()) return;
    const size_t mask = chains.heads.size() - 1;
    for (uint32_t row = chains.heads[std::hash<std::string_view>()(wanted) & mask]; row != NONE; row = chains.next[row])
        if (!taken[row] && text(rows[row].*chains.member) == wanted) visit(row);
}

void DbNameIndex::take_kept(std::string_view id) {
    if (kept_.rows.empty()) return;
    const auto row = kept_.find(id);
    if (!row || kept_.taken[*row]) return;
    kept_.taken[*row] = 1;
    const auto& at = kept_.rows[*row];
    add_fresh(id, kept_.runs[at.run].name, kept_.text_or_none(at.check), kept_.text_or_none(at.status), nullptr, true);
}

namespace store {

namespace {

using boost::json::value;

// The name a document body is kept under: its top-level text `db_name`; none for design documents.
std::optional<std::string_view> name_of_body(std::string_view id, const value& body) {
    if (dorvikdb::is_design_id(id)) return std::nullopt;
    const auto* obj = body.if_object();
    const auto* name = obj ? obj->if_contains("db_name") : nullptr;
    if (name == nullptr || !name->is_string()) return std::nullopt;
    return std::string_view(name->get_string());
}

// The members the index keeps, in ascending byte order.

// Applies every change after `index.last_seq`; `last_seq` moves only after the last row, so a failed read is
// read again whole.
StoreResult<void> read_changes(const dorvikdb::Database& database, DbNameIndex& index) {
    dorvikdb::ChangesQuery query;
    query.since = index.last_seq;
    query.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    for (auto& row : reply.results) {
        CO_TRY_ASSIGN(body, co_await change_row_body(database, row));
        index.apply(row.id, body ? &*body : nullptr);
    }
    index.last_seq = std::move(reply.last_seq);
    co_return std::expected<void, dorvikdb::DbError>{};
}

// Every live document's kept members, read as a projection: the listing hands its test only the members the
// index keeps and builds no body the test refuses, so the first load never holds or parses whole documents.
// A document the listing builds anyway (one it could not project) is read from its body.
StoreResult<void> load_projected(const dorvikdb::Database& database, DbNameIndex& index) {
    // Sized by what it holds, not reserved to the store's count: most documents of a year are of HISTORY_NAMES.
    CO_TRY_ASSIGN(info, co_await database.info());
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members.assign(std::begin(DB_NAME_INDEX_MEMBERS), std::end(DB_NAME_INDEX_MEMBERS));
    // Called on the listing's thread while this coroutine waits for the listing: the index is not shared then.
    const dorvikdb::ScopedPrefilterTest scoped([&index](const value& members) {
        const auto* id = members.get_object().if_contains("_id");
        if (id != nullptr && id->is_string()) index.add_listed(id->get_string(), members);
        return false;
    });
    prefilter->test = scoped.test();
    dorvikdb::AllDocsOptions listing;
    listing.include_docs = true;
    listing.prefilter = std::move(prefilter);
    CO_TRY_ASSIGN(reply, co_await database.all_docs(std::move(listing)));
    for (auto& doc : collect_live_docs(std::move(reply.rows)))
        index.apply(std::string(doc.get_object().at("_id").get_string()), &doc);
    // A change made during the listing is read again by the changes that follow.
    index.last_seq = std::move(info.update_seq);
    co_return co_await read_changes(database, index);
}

// The index as of now; an unchanged update sequence costs one info call. The caller holds the cache's mutex.
StoreResult<const DbNameIndex*> current_index(const WorkerContext& context, SharedCheckEventCache& shared) {
    if (!shared.cache) shared.cache = std::make_shared<CheckEventCache>();
    shared.cache->calendar = &shared.calendar;
    DbNameIndex& index = shared.cache->db_names;
    if (!index.loaded && !shared.cache->loaded) {
        CO_TRY(co_await load_at_start(context.database, *shared.cache));
        co_return &index;
    }
    if (!index.loaded) {
        index = DbNameIndex();  // what a failed load left
        CO_TRY(co_await load_projected(context.database, index));
        index.loaded = true;
        co_return &index;
    }
    CO_TRY_ASSIGN(info, co_await context.database.info());
    if (info.update_seq != index.last_seq) CO_TRY(co_await read_shared_changes(context.database, *shared.cache, index));
    co_return &index;
}

// The ids under `name` as of now.
StoreResult<std::vector<std::string>> ids_named(const WorkerContext& context, std::string_view name) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    // Held across every database call below and released on every return.
    auto held = co_await shared.mutex.lock();
    CO_TRY_ASSIGN(index, co_await current_index(context, shared));
    co_return index->ids_named(name);
}

// Whether the database's find would read this selector through a query index a client made: the order is then
// that index's, so the find itself answers.
boost::asio::awaitable<bool> query_index_applies(const dorvikdb::Database& database, const value& selector) {
    dorvikdb::IndexRegistry& registry = database.index_cache();
    auto lock = co_await registry.lock.read();
    co_return dorvikdb::choose_index(registry.indexes, selector).has_value();
}

}  // namespace

std::optional<std::string_view> selected_db_name(const value& selector) {
    const auto* obj = selector.if_object();
    const auto* name = obj ? obj->if_contains("db_name") : nullptr;
    if (name == nullptr || !name->is_string()) return std::nullopt;
    return std::string_view(name->get_string());
}

StoreResult<std::vector<uint64_t>> db_name_stamp(const WorkerContext& context,
                                                 std::span<const std::string_view> names) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    auto held = co_await shared.mutex.lock();
    CO_TRY_ASSIGN(index, co_await current_index(context, shared));
    std::vector<uint64_t> stamp{index->load};
    for (const auto name : names) stamp.push_back(index->rows_named(name));
    co_return stamp;
}

StoreResult<Docs> indexed_find(const WorkerContext& context, dorvikdb::FindOptions options) {
    const auto name = selected_db_name(options.selector);
    if (!name || is_history_name(*name)) co_return co_await context.database.find(std::move(options));
    co_return co_await find_among(context.database, std::move(options), [&]() -> StoreResult<std::vector<std::string>> {
        co_return co_await ids_named(context, *name);
    });
}

StoreResult<Docs> find_among(const dorvikdb::Database& database, dorvikdb::FindOptions options,
                             std::function<StoreResult<std::vector<std::string>>()> candidates) {
    if (co_await query_index_applies(database, options.selector)) co_return co_await database.find(std::move(options));
    // The find's own checks first, so a bad selector fails as it would there, before any read.
    CO_TRY_ASSIGN(query, dorvikdb::parse_find_query(options));
    CO_TRY_ASSIGN(ids, co_await candidates());
    dorvikdb::AllDocsOptions listing;
    listing.keys = std::move(ids);
    listing.include_docs = true;
    // Read even when no id is listed: the find's read fails the same way a scan's would.
    CO_TRY_ASSIGN(rows, co_await database.all_docs(std::move(listing)));
    co_return dorvikdb::collect_find_matches(std::move(rows.rows), query, options);
}

StoreResult<Docs> find_of_checks(const WorkerContext& context, value selector,
                                 const std::set<std::string, std::less<>>& checks) {
    dorvikdb::FindOptions options;
    options.selector = std::move(selector);
    const auto name = selected_db_name(options.selector);
    if (!name) co_return std::unexpected(dorvikdb::DbError::bad_request("a find of checks names its db_name"));
    CO_TRY_ASSIGN(query, dorvikdb::parse_find_query(options));
    std::vector<std::string> ids;
    {
        SharedCheckEventCache& shared = *context.check_event_cache;
        auto held = co_await shared.mutex.lock();
        CO_TRY_ASSIGN(index, co_await current_index(context, shared));
        ids = index->ids_of_checks(*name, checks);
    }
    if (ids.empty()) co_return Docs();
    dorvikdb::AllDocsOptions listing;
    listing.keys = std::move(ids);
    listing.include_docs = true;
    CO_TRY_ASSIGN(candidates, co_await context.database.all_docs(std::move(listing)));
    co_return dorvikdb::collect_find_matches(std::move(candidates.rows), query, options);
}

StoreResult<std::vector<std::string>> ids_with_status(const WorkerContext& context, std::string_view name,
                                                      std::string_view status) {
    SharedCheckEventCache& shared = *context.check_event_cache;
    auto held = co_await shared.mutex.lock();
    CO_TRY_ASSIGN(index, co_await current_index(context, shared));
    co_return index->ids_with_status(name, status);
}

StoreResult<Docs> docs_of_ids(const WorkerContext& context, std::vector<std::string> ids) {
    if (ids.empty()) co_return Docs();
    dorvikdb::AllDocsOptions listing;
    listing.keys = std::move(ids);
    listing.include_docs = true;
    CO_TRY_ASSIGN(reply, co_await context.database.all_docs(std::move(listing)));
    co_return collect_live_docs(std::move(reply.rows));
}

}  // namespace store

void DbNameIndex::apply(const std::string& id, const boost::json::value* body) {
    take_kept(id);
    const auto name = body != nullptr ? store::name_of_body(id, *body) : std::nullopt;
    const auto count = [&](std::string_view under) {
        auto rows = rows_of_name.find(under);
        if (rows == rows_of_name.end()) rows = rows_of_name.emplace(std::string(under), 0).first;
        ++rows->second;
    };
    // A document held under no name may have been under one of HISTORY_NAMES, or is going there.
    const auto before = name_of_id.find(id);
    if (before != name_of_id.end()) {
        count(before->second);
    } else {
        ++rows_unheld;
    }
    if (name && is_history_name(*name)) {
        if (before != name_of_id.end()) ++rows_unheld;
    } else if (name) {
        count(*name);
    }
    place(id, name);
    link(id, name, body);
}

void DbNameIndex::add_listed(std::string_view id, const boost::json::value& body) {
    const auto name = store::name_of_body(id, body);
    if (!name || is_history_name(*name)) return;  // nothing held of it: what apply would leave
    const auto member = [&](std::string_view key) -> std::optional<std::string_view> {
        const auto* found = body.get_object().if_contains(key);
        if (found == nullptr || !found->is_string()) return std::nullopt;
        return std::string_view(found->get_string());
    };
    add_fresh(id, *name, member("checkId"), member("status"), &body);
}

void DbNameIndex::add_kept(std::string_view id, std::string_view name, std::optional<std::string_view> check,
                           std::optional<std::string_view> status) {
    if (name != kept_.last_name || kept_.last_name.empty()) {
        kept_.last_name.assign(name);
        kept_.last_history = is_history_name(name);
        kept_.last_linked = is_linked_name(name);
    }
    if (dorvikdb::is_design_id(id) || kept_.last_history) return;  // as add_listed takes its body
    if (packs(id, name)) {
        if (kept_.runs.empty() || kept_.runs.back().name != name) {
            const auto begin = static_cast<uint32_t>(kept_.rows.size());
            kept_.runs.push_back(
                {.name = std::string(name), .begin = begin, .end = begin, .linked = kept_.last_linked});
        }
        const bool linked = kept_.last_linked;  // add_fresh keeps no check or status of another name
        const auto id_at = kept_.add(id);
        const auto check_at = kept_.add(linked ? check : std::nullopt);
        kept_.rows.push_back({.id = id_at,
                              .check = check_at,
                              .status = kept_.add(linked ? status : std::nullopt),
                              .run = static_cast<uint32_t>(kept_.runs.size() - 1)});
        kept_.taken.push_back(0);
        ++kept_.runs.back().end;
        return;
    }
    add_fresh(id, name, check, status, nullptr);
}

void DbNameIndex::add_fresh(std::string_view id, std::string_view name, std::optional<std::string_view> check,
                            std::optional<std::string_view> status, const boost::json::value* body, bool counted) {
    const auto [held, fresh] = name_of_id.try_emplace(std::string(id), name);
    if (!fresh) {  // listed before after all: the general path, on a body that holds what the entry gives
        const std::string key = held->first;  // apply may let go of the entry that holds it
        if (body != nullptr) {
            apply(key, body);
            return;
        }
        boost::json::object members;
        members.emplace("db_name", name);
        if (check) members.emplace("checkId", *check);
        if (status) members.emplace("status", *status);
        const boost::json::value whole(std::move(members));
        apply(key, &whole);
        return;
    }
    if (!counted) {
        auto rows = rows_of_name.find(name);
        if (rows == rows_of_name.end()) rows = rows_of_name.emplace(std::string(name), 0).first;
        ++rows->second;
    }
    auto bucket = ids_of_name.find(name);
    if (bucket == ids_of_name.end())
        bucket = ids_of_name.emplace(std::string(name), std::set<std::string_view>()).first;
    bucket->second.emplace_hint(bucket->second.end(), held->first);
    if (!is_linked_name(name)) return;
    // What link does for an id it holds nothing of yet; ids mostly come in byte order, so each goes at the end.
    const std::string& key = held->first;
    Linked linked{.check = check ? std::optional<std::string>(*check) : std::nullopt,
                  .status = status ? std::optional<std::string>(*status) : std::nullopt};
    const auto list = [&](std::unordered_map<std::string, std::set<std::string>>& lists,
                          const std::optional<std::string>& at) {
        if (!at) return;
        auto& ids = lists[*at];
        ids.emplace_hint(ids.end(), key);
    };
    list(linked_ids_of_check, linked.check);
    list(linked_ids_of_status, linked.status);
    linked_of_id.insert_or_assign(key, std::move(linked));
}

}  // namespace tezgaro::primary_workers
