#include "lan_kitchen/routes/recent_kitchen_docs.hpp"

#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <pos_guard/rules.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
// The members each prefix's listing hands its test, in ascending byte order.
constexpr std::string_view TICKET_MEMBERS[] = {"db_name", "placedAt"};
constexpr std::string_view EVENT_MEMBERS[] = {"occurredAt"};
template <class T>
using Read = boost::asio::awaitable<std::expected<T, dorvikdb::DbError>>;

std::optional<std::string_view> text_member(const json::value& doc, std::string_view name) {
    const auto* object = doc.if_object();
    const auto* value = object != nullptr ? object->if_contains(name) : nullptr;
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string_view(value->get_string());
}

// A kitchen ticket placed at or after the day's start; a `placedAt` that is no RFC 3339 text drops it.
bool recent_ticket(const json::value& doc, int64_t day_start) {
    if (text_member(doc, "db_name") != "kitchen_tickets") return false;
    const auto placed_at = text_member(doc, "placedAt");
    if (!placed_at) return false;
    const auto at = pos_guard::parse_rfc3339_ms(*placed_at);
    return at && *at >= day_start;
}

// A report the board counts, made at or after the day's start. Its members are found in one pass: a day holds
// thousands of reports.
std::optional<StatusReport> status_report(const json::value& doc, int64_t day_start) {
    const auto* object = doc.if_object();
    if (object == nullptr) return std::nullopt;
    const json::value* texts[4] = {};  // db_name, ticketId, status, occurredAt
    for (const auto& member : *object) {
        const std::string_view key = member.key();
        const int slot = key == "db_name"      ? 0
                         : key == "ticketId"   ? 1
                         : key == "status"     ? 2
                         : key == "occurredAt" ? 3
                                               : -1;
        if (slot >= 0) texts[slot] = &member.value();
    }
    for (const auto* text : texts) {
        if (text == nullptr || !text->is_string()) return std::nullopt;
    }
    if (texts[0]->get_string() != "kitchen_events") return std::nullopt;
    const std::string_view occurred_at = texts[3]->get_string();
    const auto at = pos_guard::parse_rfc3339_ms(occurred_at);
    if (!at || *at < day_start) return std::nullopt;
    return StatusReport(texts[1]->get_string(), texts[2]->get_string(), occurred_at, *at);
}

void keep_ticket(HeldDocs& into, json::value doc, int64_t day_start) {
    const auto id = text_member(doc, "_id");
    if (!id || !id->starts_with(KITCHEN_TICKET_PREFIX) || !recent_ticket(doc, day_start)) return;
    std::string key(*id);
    // A listing hands its ids in ascending order: each one goes at the end.
    into.insert_or_assign(into.end(), std::move(key), std::make_shared<const json::value>(std::move(doc)));
}

void keep_event(HeldReports& into, const json::value& doc, int64_t day_start) {
    const auto id = text_member(doc, "_id");
    if (!id || !id->starts_with(KITCHEN_EVENT_PREFIX)) return;
    if (auto report = status_report(doc, day_start))
        into.insert_or_assign(into.end(), std::string(*id), std::move(*report));
}

std::shared_ptr<dorvikdb::DocPrefilter> members_test(std::span<const std::string_view> members,
                                                     std::function<bool(const json::value&)> test) {
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members.assign(members.begin(), members.end());
    prefilter->test = std::move(test);
    return prefilter;
}

// Only the tickets the test keeps are built: the history's are skipped by their members.
Read<HeldDocs> recent_tickets(const dorvikdb::Database& database, int64_t day_start) {
    auto prefilter =
        members_test(TICKET_MEMBERS, [day_start](const json::value& part) { return recent_ticket(part, day_start); });
    CO_TRY_ASSIGN(docs, co_await primary_workers::store::fetch_docs_by_id_prefix(
                            database, std::string(KITCHEN_TICKET_PREFIX), std::move(prefilter)));
    HeldDocs tickets;
    for (auto& doc : docs) keep_ticket(tickets, std::move(doc), day_start);
    co_return tickets;
}

// Only the reports of the day are built: the history's are skipped by their time.
Read<HeldReports> recent_events(const dorvikdb::Database& database, int64_t day_start) {
    auto prefilter = members_test(EVENT_MEMBERS, [day_start](const json::value& part) {
        const auto occurred_at = text_member(part, "occurredAt");
        const auto at = occurred_at ? pos_guard::parse_rfc3339_ms(*occurred_at) : std::nullopt;
        return at && *at >= day_start;
    });
    CO_TRY_ASSIGN(docs, co_await primary_workers::store::fetch_docs_by_id_prefix(
                            database, std::string(KITCHEN_EVENT_PREFIX), std::move(prefilter)));
    HeldReports events;
    for (const auto& doc : docs) keep_event(events, doc, day_start);
    co_return events;
}

struct Loaded {
    dorvikdb::Seq since;
    dorvikdb::Seq purge_seq;
    std::shared_ptr<RecentKitchenDocs> docs;
};

// The sequence is taken before the prefix reads, so a change made during them is read again by the next changes.
Read<Loaded> load_all(const dorvikdb::Database& database, int64_t day_start) {
    CO_TRY_ASSIGN(info, co_await database.info());
    Loaded loaded{.since = info.update_seq, .purge_seq = info.purge_seq, .docs = std::make_shared<RecentKitchenDocs>()};
    CO_TRY_ASSIGN(tickets, co_await recent_tickets(database, day_start));
    loaded.docs->tickets = std::move(tickets);
    CO_TRY_ASSIGN(events, co_await recent_events(database, day_start));
    loaded.docs->events = std::move(events);
    co_return loaded;
}

struct KitchenChange {
    std::string id;
    bool ticket = false;
    std::optional<json::value> body;  // none: deleted or gone
};

struct KitchenChanges {
    dorvikdb::Seq last_seq;
    std::vector<KitchenChange> changes;
};

// The changes come without bodies: most of a poll's are check events and reports, and only the few kitchen
// documents among them are read.
Read<KitchenChanges> kitchen_changes(const dorvikdb::Database& database, dorvikdb::Seq since) {
    dorvikdb::ChangesQuery query;
    query.since = std::move(since);
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    KitchenChanges out;
    for (auto& row : reply.results) {
        const bool ticket = row.id.starts_with(KITCHEN_TICKET_PREFIX);
        if (!ticket && !row.id.starts_with(KITCHEN_EVENT_PREFIX)) continue;
        CO_TRY_ASSIGN(body, co_await primary_workers::store::change_row_body(database, row));
        out.changes.push_back({.id = row.id, .ticket = ticket, .body = std::move(body)});
    }
    out.last_seq = std::move(reply.last_seq);
    co_return out;
}

// A deleted or gone document leaves; any other is held again as it stands now.
void apply_changes(RecentKitchenDocs& docs, std::vector<KitchenChange> changes, int64_t day_start) {
    for (auto& change : changes) {
        if (change.ticket) {
            docs.tickets.erase(change.id);
        } else {
            docs.events.erase(change.id);
        }
        if (!change.body || !change.body->is_object()) continue;
        change.body->get_object()["_id"] = change.id;
        if (change.ticket) {
            keep_ticket(docs.tickets, std::move(*change.body), day_start);
        } else {
            keep_event(docs.events, *change.body, day_start);
        }
    }
}

bool holds_older(const RecentKitchenDocs& docs, int64_t day_start) {
    const auto old_ticket = [&](const auto& entry) { return !recent_ticket(*entry.second, day_start); };
    const auto old_report = [&](const auto& entry) { return entry.second.at() < day_start; };
    return std::ranges::any_of(docs.tickets, old_ticket) || std::ranges::any_of(docs.events, old_report);
}

void prune(RecentKitchenDocs& docs, int64_t day_start) {
    std::erase_if(docs.tickets, [&](const auto& entry) { return !recent_ticket(*entry.second, day_start); });
    std::erase_if(docs.events, [&](const auto& entry) { return entry.second.at() < day_start; });
}

}  // namespace

StatusReport::StatusReport(std::string_view ticket_id, std::string_view status, std::string_view occurred_at,
                           int64_t at)
    : ticket_id_size_(static_cast<uint32_t>(ticket_id.size())),
      status_size_(static_cast<uint32_t>(status.size())),
      at_(at) {
    texts_.reserve(ticket_id.size() + status.size() + occurred_at.size());
    texts_.append(ticket_id).append(status).append(occurred_at);
}

boost::asio::awaitable<std::expected<std::shared_ptr<const RecentKitchenDocs>, dorvikdb::DbError>>
HeldKitchenDocs::read(const dorvikdb::Database& database, int64_t day_start) {
    Held held;
    {
        std::lock_guard lock(mutex_);
        // A clock set back would ask for tickets already dropped: read them again.
        if (held_.loaded && day_start >= held_.day_start) held = held_;
    }
    if (held.loaded) {
        CO_TRY_ASSIGN(info, co_await database.info());
        // A purge leaves no change behind, and a store whose sequence went back is another store.
        if (!(info.purge_seq == held.purge_seq) || info.update_seq.as_number() < held.since.as_number())
            held.loaded = false;
    }
    // What this read builds itself, changed in place; what it took from the held state is copied before a change.
    std::shared_ptr<RecentKitchenDocs> own;
    const bool full = !held.loaded;
    if (full) {
        CO_TRY_ASSIGN(all, co_await load_all(database, day_start));
        held = Held{.loaded = true, .since = std::move(all.since), .purge_seq = std::move(all.purge_seq)};
        own = std::move(all.docs);
        std::lock_guard lock(mutex_);
        ++full_reads_;
    }
    CO_TRY_ASSIGN(changed, co_await kitchen_changes(database, held.since));
    held.since = std::move(changed.last_seq);
    // Only what was held for an earlier day's start can have grown too old: what is kept now is kept for this one.
    const bool older = !full && day_start > held.day_start && holds_older(*held.docs, day_start);
    if (!own && (!changed.changes.empty() || older)) own = std::make_shared<RecentKitchenDocs>(*held.docs);
    if (own) {
        apply_changes(*own, std::move(changed.changes), day_start);
        if (older) prune(*own, day_start);
        held.docs = std::move(own);
    }
    held.day_start = day_start;
    {
        std::lock_guard lock(mutex_);
        // Boards computed side by side: the one that read further keeps its state.
        if (!held_.loaded || held.since.as_number() >= held_.since.as_number() || full) held_ = held;
    }
    co_return held.docs;
}

uint64_t HeldKitchenDocs::full_reads() const {
    std::lock_guard lock(mutex_);
    return full_reads_;
}

}  // namespace tezgaro::lan_kitchen
