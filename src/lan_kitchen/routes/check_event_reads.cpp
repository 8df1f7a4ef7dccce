/*
 * Reads check events for a set of check ids, either through the database's own find or by listing
 * the ids the guard knows and matching the documents here. CheckEventReader::find picks the way
 * for each call and keeps the listed documents as candidates; a later find over a subset of those
 * checks reuses them, and docs_by_ids takes what it can from them before reading the rest. Results
 * are bare pointers into the batches in held_, so they must not be used after the reader is gone.
 */
#include "lan_kitchen/routes/check_event_reads_private.hpp"

#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <dorvikdb/query/index_rows.hpp>
#include <dorvikdb/query/local_find.hpp>
#include <dorvikdb/query/match.hpp>

#include <boost/json/array.hpp>

#include <algorithm>
#include <utility>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
using Checks = std::set<std::string, std::less<>>;
using Docs = std::vector<json::value>;

json::array id_array(const Checks& ids) {
    json::array out;
    for (const auto& id : ids) out.emplace_back(id);
    return out;
}

// As `$in` matches a member: its text, or any text element of its array, among the ids.
bool among(const json::value* member, const Checks& checks) {
    if (member == nullptr) return false;
    auto listed = [&](const json::value& value) { return value.is_string() && checks.contains(value.get_string()); };
    if (const auto* elements = member->if_array()) return std::ranges::any_of(*elements, listed);
    return listed(*member);
}

// True when a find with this selector would be given a query index. The read lock covers the
// choice, and only a bool leaves it, so nothing refers to the index list afterwards.
boost::asio::awaitable<bool> query_index_applies(const dorvikdb::Database& database, const json::value& selector) {
    dorvikdb::IndexRegistry& registry = database.index_cache();
    auto lock = co_await registry.lock.read();
    co_return dorvikdb::choose_index(registry.indexes, selector).has_value();
}

// An event as a read by id gives it: an object with its id, not marked deleted.
bool live_with_id(const json::value& doc, std::string_view id) {
    const auto* object = doc.if_object();
    if (object == nullptr) return false;
    const auto* own = object->if_contains("_id");
    const auto* deleted = object->if_contains("_deleted");
    return own != nullptr && own->is_string() && own->get_string() == id &&
        !(deleted != nullptr && deleted->is_bool() && deleted->get_bool());
}

// The live documents of the rows, as a find takes its candidates: rows without one, and design documents, left out.
Docs candidate_docs(std::vector<dorvikdb::AllDocsRow> rows) {
    Docs out;
    out.reserve(rows.size());
    for (auto& row : rows) {
        if (!row.doc) continue;
        if (const auto* object = row.doc->if_object()) {
            const auto* id = object->if_contains("_id");
            if (id != nullptr && id->is_string() && dorvikdb::is_design_id(id->get_string())) continue;
        }
        // A document that is not an object passes through here, which is why later steps test
        // is_object before looking at members.
        out.push_back(std::move(*row.doc));
    }
    return out;
}

}  // namespace

// The database is held by reference and must outlive the reader.
CheckEventReader::CheckEventReader(const dorvikdb::Database& database)
    : database_(database), guard_(pos_guard::registered_guard(database)) {}

// Both ways must give the same matches and errors. `checks` is a reference used across
// suspensions, so the caller keeps the set alive until the result is there.
boost::asio::awaitable<std::expected<CheckEventDocs, dorvikdb::DbError>> CheckEventReader::find(json::object selector,
                                                                                                uint64_t limit,
                                                                                                const Checks& checks) {
    dorvikdb::FindOptions options;
    // Copied, not moved: the selector without the id list is needed again below for matching
    // candidates one by one.
    options.selector = selector;
    options.selector.get_object()["aggregateId"] = json::object{{"$in", id_array(checks)}};
    options.limit = limit;
    CheckEventDocs found;
    // The order matters: without a guard the index registry is not asked, and past this test
    // guard_ is known to be set.
    const bool indexed = guard_ && !checks.contains("") && !co_await query_index_applies(database_, options.selector);
    if (!indexed) {
        CO_TRY_ASSIGN(docs, co_await database_.find(std::move(options)));
        // held_ stores pointers to the batches, so when it grows the batches stay where they are
        // and the document pointers handed out earlier remain valid. A batch must not be changed
        // once it is in.
        held_.push_back(std::make_unique<Docs>(std::move(docs)));
        for (const auto& doc : *held_.back()) found.push_back(&doc);
        co_return found;
    }
    // The find's own checks first, so a bad selector fails as it would there, before any read.
    CO_TRY_ASSIGN(whole, dorvikdb::parse_find_query(options));
    dorvikdb::FindOptions rest;
    rest.selector = std::move(selector);
    CO_TRY_ASSIGN(query, dorvikdb::parse_find_query(rest));
    // Both sets are sorted, as includes requires. After a read for {a, b, c}, a find for {a, c}
    // reuses the candidates; one for {a, d} reads both checks anew, and read_for_ becomes {a, d}.
    if (candidates_ == nullptr || !std::ranges::includes(read_for_, checks)) {
        CO_TRY_ASSIGN(ids, co_await guard_->events_of_checks(checks));
        dorvikdb::AllDocsOptions listing;
        listing.keys = std::move(ids);
        listing.include_docs = true;
        // Read even when no id is listed: the find's read fails the same way a scan's would.
        CO_TRY_ASSIGN(rows, co_await database_.all_docs(std::move(listing)));
        held_.push_back(std::make_unique<Docs>(candidate_docs(std::move(rows.rows))));
        candidates_ = held_.back().get();
        // The id map describes the previous candidates; emptied, it is built again by the next
        // docs_by_ids.
        candidate_ids_.clear();
        read_for_ = checks;
    }
    // Tested after the read, so that a failing read is still reported for a selector that can
    // match nothing.
    if (whole.matches_nothing) co_return found;
    for (const auto& doc : *candidates_) {
        if (found.size() >= limit) break;
        // The cheap set lookup goes first, so the selector runs just on events of the wanted
        // checks. The candidates may hold events of other checks from a wider earlier find.
        if (among(doc.is_object() ? doc.get_object().if_contains("aggregateId") : nullptr, checks) &&
            dorvikdb::selector_matches(query.selector, doc))
            found.push_back(&doc);
    }
    co_return found;
}

// Example: for ids {x, y, z} with y among the candidates, by_id starts as {null, y, null} and x
// and z are read; if z is not live, the result is {x, y}. An id given twice yields its document
// twice.
boost::asio::awaitable<std::expected<CheckEventDocs, dorvikdb::DbError>> CheckEventReader::docs_by_ids(
    std::vector<std::string> ids) {
    if (ids.empty()) co_return CheckEventDocs{};
    // Built on first need, so a reader that is never asked by id does not pay for it. Deleted
    // candidates stay out and are treated like unread ids.
    if (candidates_ != nullptr && candidate_ids_.empty()) {
        for (const auto& doc : *candidates_) {
            const auto* id = doc.is_object() ? doc.get_object().if_contains("_id") : nullptr;
            if (id != nullptr && id->is_string() && live_with_id(doc, id->get_string()))
                candidate_ids_.emplace(std::string_view(id->get_string()), &doc);
        }
    }
    std::vector<const json::value*> by_id(ids.size(), nullptr);
    std::vector<std::string> unread;
    for (size_t i = 0; i < ids.size(); ++i) {
        if (const auto found = candidate_ids_.find(ids[i]); found != candidate_ids_.end()) {
            by_id[i] = found->second;
        } else {
            unread.push_back(ids[i]);
        }
    }
    if (!unread.empty()) {
        dorvikdb::AllDocsOptions options;
        options.keys = std::move(unread);
        options.include_docs = true;
        CO_TRY_ASSIGN(reply, co_await database_.all_docs(std::move(options)));
        // The batch goes into held_ before the map is made, because the map's keys and values
        // point into its documents.
        held_.push_back(std::make_unique<Docs>(primary_workers::store::collect_live_docs(std::move(reply.rows))));
        std::unordered_map<std::string_view, const json::value*> read;
        for (const auto& doc : *held_.back()) read.emplace(std::string_view(doc.at("_id").get_string()), &doc);
        for (size_t i = 0; i < ids.size(); ++i) {
            if (by_id[i] != nullptr) continue;
            if (const auto found = read.find(ids[i]); found != read.end()) by_id[i] = found->second;
        }
    }
    CheckEventDocs out;
    for (const auto* doc : by_id) {
        if (doc != nullptr) out.push_back(doc);
    }
    co_return out;
}

}  // namespace tezgaro::lan_kitchen
