#include "lan_kitchen/routes/recent_kitchen_docs.hpp"

#include "primary_workers/kitchen/display_selections.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"

#include <common/try.hpp>
#include <pos_guard/rules.hpp>

#include <boost/json/object.hpp>

#include <memory>
#include <span>
#include <utility>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
using Docs = std::vector<json::value>;
using DocMap = std::map<std::string, json::value, std::less<>>;
// The members each prefix's recent test reads, in ascending byte order.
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

bool recent_ticket(const json::value& doc, int64_t day_start) {
    return !primary_workers::kitchen::filter_recent_kitchen_tickets({doc}, day_start).empty();
}

// A report the board may still count: made at or after the day's start, or one whose time the board judges.
bool recent_event(const json::value& doc, int64_t day_start) {
    const auto occurred_at = text_member(doc, "occurredAt");
    if (!occurred_at) return true;
    const auto at = pos_guard::parse_rfc3339_ms(*occurred_at);
    return !at || *at >= day_start;
}

json::value event_members(const json::value& doc) {
    json::object out;
    for (const std::string_view name : {"db_name", "occurredAt", "status", "ticketId"}) {
        if (const auto* value = doc.get_object().if_contains(name)) out[name] = *value;
    }
    return out;
}

// Only the documents the test keeps are built: the history's are skipped by their members.
Read<Docs> recent_by_prefix(const dorvikdb::Database& database, std::string_view prefix,
                            std::span<const std::string_view> members,
                            bool (*recent)(const json::value&, int64_t), int64_t day_start) {
    auto prefilter = std::make_shared<dorvikdb::DocPrefilter>();
    prefilter->members.assign(members.begin(), members.end());
    prefilter->test = [recent, day_start](const json::value& part) { return recent(part, day_start); };
    co_return co_await primary_workers::store::fetch_docs_by_id_prefix(database, std::string(prefix),
                                                                       std::move(prefilter));
}

void keep(DocMap& into, std::string_view prefix, const json::value& doc, int64_t day_start) {
    const auto id = text_member(doc, "_id");
    if (!id || !id->starts_with(prefix)) return;
    if (prefix == KITCHEN_TICKET_PREFIX) {
        if (recent_ticket(doc, day_start)) into.insert_or_assign(std::string(*id), doc);
    } else if (doc.is_object() && recent_event(doc, day_start)) {
        into.insert_or_assign(std::string(*id), event_members(doc));
    }
}

template <class Recent>
void prune(DocMap& docs, Recent recent, int64_t day_start) {
    std::erase_if(docs, [&](const auto& entry) { return !recent(entry.second, day_start); });
}

struct Loaded {
    dorvikdb::Seq since;
    dorvikdb::Seq purge_seq;
    DocMap tickets;
    DocMap events;
};

// The sequence is taken before the prefix reads, so a change made during them is read again by the next changes.
Read<Loaded> load_all(const dorvikdb::Database& database, int64_t day_start) {
    CO_TRY_ASSIGN(info, co_await database.info());
    Loaded loaded;
    loaded.since = info.update_seq;
    loaded.purge_seq = info.purge_seq;
    CO_TRY_ASSIGN(tickets, co_await recent_by_prefix(database, KITCHEN_TICKET_PREFIX, TICKET_MEMBERS, recent_ticket,
                                                     day_start));
    for (const auto& doc : tickets) keep(loaded.tickets, KITCHEN_TICKET_PREFIX, doc, day_start);
    CO_TRY_ASSIGN(events, co_await recent_by_prefix(database, KITCHEN_EVENT_PREFIX, EVENT_MEMBERS, recent_event,
                                                    day_start));
    for (const auto& doc : events) keep(loaded.events, KITCHEN_EVENT_PREFIX, doc, day_start);
    co_return loaded;
}

// A deleted or gone document leaves; any other is held again as it stands now. The changes come without bodies:
// most of a poll's are check events and reports, and only the few kitchen documents among them are read.
Read<std::monostate> apply_changes(const dorvikdb::Database& database, Loaded& held, int64_t day_start) {
    dorvikdb::ChangesQuery query;
    query.since = held.since;
    CO_TRY_ASSIGN(reply, co_await database.changes(std::move(query)));
    for (auto& row : reply.results) {
        const bool ticket = row.id.starts_with(KITCHEN_TICKET_PREFIX);
        if (!ticket && !row.id.starts_with(KITCHEN_EVENT_PREFIX)) continue;
        DocMap& into = ticket ? held.tickets : held.events;
        CO_TRY_ASSIGN(body, co_await primary_workers::store::change_row_body(database, row));
        into.erase(row.id);
        if (!body || !body->is_object()) continue;
        body->get_object()["_id"] = row.id;
        keep(into, ticket ? KITCHEN_TICKET_PREFIX : KITCHEN_EVENT_PREFIX, *body, day_start);
    }
    held.since = std::move(reply.last_seq);
    co_return std::monostate{};
}

Docs values(const DocMap& docs) {
    Docs out;
    out.reserve(docs.size());
    for (const auto& [id, doc] : docs) out.push_back(doc);
    return out;
}

}  // namespace

boost::asio::awaitable<std::expected<RecentKitchenDocs, dorvikdb::DbError>> HeldKitchenDocs::read(
    const dorvikdb::Database& database, int64_t day_start) {
    Loaded held;
    bool loaded = false;
    {
        std::lock_guard lock(mutex_);
        // A clock set back would ask for tickets already dropped: read them again.
        if (held_.loaded && day_start >= held_.day_start) {
            held = Loaded{.since = held_.since, .purge_seq = held_.purge_seq, .tickets = held_.tickets,
                          .events = held_.events};
            loaded = true;
        }
    }
    if (loaded) {
        CO_TRY_ASSIGN(info, co_await database.info());
        // A purge leaves no change behind, and a store whose sequence went back is another store.
        if (!(info.purge_seq == held.purge_seq) || info.update_seq.as_number() < held.since.as_number()) loaded = false;
    }
    if (!loaded) {
        CO_TRY_ASSIGN(all, co_await load_all(database, day_start));
        held = std::move(all);
        std::lock_guard lock(mutex_);
        ++full_reads_;
    }
    CO_TRY(co_await apply_changes(database, held, day_start));
    prune(held.tickets, recent_ticket, day_start);
    prune(held.events, recent_event, day_start);
    RecentKitchenDocs out{.tickets = values(held.tickets), .events = values(held.events)};
    {
        std::lock_guard lock(mutex_);
        // Boards computed side by side: the one that read further keeps its state.
        if (!held_.loaded || held.since.as_number() >= held_.since.as_number() || !loaded) {
            held_ = Held{.loaded = true, .day_start = day_start, .since = std::move(held.since),
                         .purge_seq = std::move(held.purge_seq), .tickets = std::move(held.tickets),
                         .events = std::move(held.events)};
        }
    }
    co_return out;
}

uint64_t HeldKitchenDocs::full_reads() const {
    std::lock_guard lock(mutex_);
    return full_reads_;
}

}  // namespace tezgaro::lan_kitchen
