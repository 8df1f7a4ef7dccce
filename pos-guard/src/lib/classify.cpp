/*
 * Tells from a document's members, and in places its id, whether it is an event, an event's stub
 * or data with primary-only members, and which business day it belongs to. The functions keep no
 * state and build on member, string_member and nonempty_member, which treat a value that is not an
 * object like one without the member. Views they return point into the document and must not
 * outlive it. Two readings of the day exist side by side: business_day_key looks on past unusable
 * values, while closed_day_target stops at the first one.
 */
#include "pos_guard/classify.hpp"

#include "pos_guard/rules.hpp"

#include <common/json.hpp>
#include <dorvikdb/document.hpp>

#include <boost/json/object.hpp>

#include <algorithm>

namespace pos_guard {
namespace {

// The complete list of what a stub may carry: one further member, such as eventType or payload,
// and is_event_stub says no.
constexpr std::string_view STUB_MEMBERS[] = {"_id",      "_rev",       "type",        "dayId",        "db_name",
                                             "_deleted", "_revisions", "aggregateId", "businessDayId"};

struct PrimaryOnly {
    std::string_view db_name;
    std::array<std::string_view, 3> members;  // empty names unused; "reports" is protected whole
};
constexpr std::string_view APPLIED_RECEIPTS = "applied_receipts";
constexpr PrimaryOnly STOCKS = {"stocks", {"left_total", "open_day_consumption", APPLIED_RECEIPTS}};
constexpr PrimaryOnly TABLES = {"tables", {"status", "", ""}};
constexpr std::string_view REPORTS = "reports";

bool starts_with(std::string_view text, std::string_view prefix) { return text.starts_with(prefix); }

bool is_event_type(std::string_view type) {
    return std::ranges::any_of(EVENT_KINDS, [&](const EventKind& k) { return k.type == type; });
}
bool is_event_db(std::string_view db) {
    return std::ranges::any_of(EVENT_KINDS, [&](const EventKind& k) { return k.db_name == db; });
}

const boost::json::value* member(const boost::json::value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    return obj == nullptr ? nullptr : obj->if_contains(name);
}

bool empty_array_or_missing(const boost::json::value* v) {
    return v == nullptr || (v->is_array() && v->get_array().empty());
}

bool protected_members_differ(const PrimaryOnly& table, const boost::json::value& incoming,
                              const boost::json::value& stored) {
    for (std::string_view name : table.members) {
        if (name.empty()) continue;
        const auto* a = member(incoming, name);
        const auto* b = member(stored, name);
        // For this list, missing and empty mean the same, so a writer that adds an empty one has
        // changed nothing. For the other members, one side having it and the other not is a
        // difference.
        if (name == APPLIED_RECEIPTS && empty_array_or_missing(a) && empty_array_or_missing(b)) continue;
        if (a == nullptr && b == nullptr) continue;
        if (a == nullptr || b == nullptr || *a != *b) return true;
    }
    return false;
}

const PrimaryOnly* primary_only_table(std::optional<std::string_view> db) {
    if (db == STOCKS.db_name) return &STOCKS;
    if (db == TABLES.db_name) return &TABLES;
    return nullptr;
}

std::optional<std::string> first_nonempty(const boost::json::value& doc,
                                          std::initializer_list<std::string_view> names) {
    for (std::string_view name : names) {
        if (auto v = nonempty_member(doc, name)) return std::string(*v);
    }
    return std::nullopt;
}

bool is_business_day_event_id(std::string_view id) {
    return id.size() >= BUSINESS_DAY_EVENT_PREFIX.size() && starts_with(id, BUSINESS_DAY_EVENT_PREFIX);
}

}  // namespace

std::optional<std::string_view> string_member(const boost::json::value& doc, std::string_view name) {
    const auto* v = member(doc, name);
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

std::optional<std::string_view> nonempty_member(const boost::json::value& doc, std::string_view name) {
    auto v = string_member(doc, name);
    if (v && v->empty()) return std::nullopt;
    return v;
}

std::string_view event_type(const boost::json::value& doc) { return string_member(doc, "eventType").value_or(""); }

// A missing, negative or non-integer version is never above anything, so such documents are
// handled like the oldest: money_kurus multiplies their amounts by 100.
bool schema_above(const boost::json::value& doc, uint64_t version) {
    const auto* v = member(doc, "schemaVersion");
    if (v == nullptr) return false;
    if (v->is_uint64()) return v->get_uint64() > version;
    if (v->is_int64()) return v->get_int64() >= 0 && static_cast<uint64_t>(v->get_int64()) > version;
    return false;
}

// tenantId is looked at when locationId is missing, empty or not text. A matching locationId
// therefore settles it even beside a different tenantId, and a document naming neither is not
// foreign.
bool is_foreign_tenant(const boost::json::value& doc, std::string_view tenant_id) {
    auto named = nonempty_member(doc, "locationId");
    if (!named) named = nonempty_member(doc, "tenantId");
    return named && *named != tenant_id;
}

bool is_event_kind(const boost::json::value& doc) {
    const auto type = string_member(doc, "type");
    const auto db = string_member(doc, "db_name");
    return (type && is_event_type(*type)) || (db && is_event_db(*db));
}

// The id prefix is enough by itself, so a body stripped of its type and db_name still counts as an
// event under such an id.
bool is_immutable_event(std::string_view id, const boost::json::value& doc) {
    for (const auto& kind : EVENT_KINDS) {
        if (starts_with(id, kind.id_prefix)) return true;
    }
    return is_event_kind(doc);
}

bool is_event_stub(const boost::json::value& doc) {
    const auto db = string_member(doc, "db_name");
    if (!db || !is_event_db(*db)) return false;
    // get_object cannot fail here: db_name was found, so the document is an object.
    for (const auto& [name, value] : doc.get_object()) {
        if (std::ranges::find(STUB_MEMBERS, std::string_view(name)) == std::end(STUB_MEMBERS)) return false;
        if (name == "type" && !(value.is_string() && is_event_type(value.get_string()))) return false;
    }
    return true;
}

// Members starting with an underscore are left out and order does not matter, so a copy with
// another _rev still has the same content.
bool same_event_content(const boost::json::value& stored, const boost::json::value& incoming) {
    if (!stored.is_object() || !incoming.is_object()) return false;
    const auto& a = stored.get_object();
    const auto& b = incoming.get_object();
    const auto visible = [](const auto& entry) { return !entry.key().starts_with('_'); };
    const auto count_a = std::ranges::count_if(a, visible);
    const auto count_b = std::ranges::count_if(b, visible);
    // Keys are unique within an object, so with equal counts, finding each member of a in b also
    // shows that b has nothing extra.
    if (count_a != count_b) return false;
    for (const auto& entry : a) {
        if (!visible(entry)) continue;
        const auto* other = b.if_contains(entry.key());
        if (other == nullptr || *other != entry.value()) return false;
    }
    return true;
}

// Documents of reports are covered whole, in either the new or the stored form, creation and
// deletion included. For stocks and tables the question is whether an update changes a listed
// member: a new name on a stock passes, left_total going from 5 to 4 does not.
bool touches_primary_only_data(const boost::json::value& incoming, const boost::json::value* stored, bool deletion) {
    const auto new_db = string_member(incoming, "db_name");
    if (new_db == REPORTS) return true;
    const auto stored_db = stored ? string_member(*stored, "db_name") : std::nullopt;
    if (stored_db == REPORTS) return true;
    // Stands after the reports checks on purpose: from here on, creating or deleting a document is
    // not a touch.
    if (stored == nullptr || deletion) return false;
    if (const auto* table = primary_only_table(stored_db)) {
        // Changing or dropping db_name counts even with the listed members untouched, since it
        // takes the document out of its table.
        if (new_db != stored_db) return true;
        return protected_members_differ(*table, incoming, *stored);
    }
    // A document moving into stocks or tables from elsewhere is compared by the rules of the table
    // it enters.
    if (const auto* table = primary_only_table(new_db)) return protected_members_differ(*table, incoming, *stored);
    return false;
}

// An opening is its own day, by its id. A close belongs to the opening it targets, so
// targetOpenEventId wins over a differing businessDayId. aggregateId is a last resort for closes
// alone, because on other events it can name a check.
std::optional<std::string> business_day_key(std::string_view id, const boost::json::value& doc) {
    const std::string_view type = event_type(doc);
    if (type == BUSINESS_DAY_OPENED) return std::string(id);
    if (type == BUSINESS_DAY_CLOSED) {
        const auto* payload = member(doc, "payload");
        if (payload != nullptr) {
            if (auto target = nonempty_member(*payload, "targetOpenEventId")) return std::string(*target);
        }
        return first_nonempty(doc, {"businessDayId", "dayId", "aggregateId"});
    }
    return first_nonempty(doc, {"businessDayId", "dayId"});
}

std::optional<std::string> closed_day_target(const boost::json::value& doc) {
    // The first of these names that is present decides, even with an unusable value: an empty
    // businessDayId beside dayId D1 gives none here, where business_day_key gives D1.
    const auto chain = [&]() -> std::optional<std::string> {
        for (std::string_view name : {"businessDayId", "dayId", "aggregateId"}) {
            if (const auto* v = member(doc, name)) {
                if (v->is_string() && !v->get_string().empty()) return std::string(v->get_string());
                return std::nullopt;
            }
        }
        return std::nullopt;
    };
    const auto* type = member(doc, "eventType");
    // A stub cannot carry eventType, so its day comes from its outer members.
    if (type == nullptr) return is_event_stub(doc) ? chain() : std::nullopt;
    if (!(type->is_string() && type->get_string() == BUSINESS_DAY_CLOSED)) return std::nullopt;
    const auto* payload = member(doc, "payload");
    const auto* target = payload ? member(*payload, "targetOpenEventId") : nullptr;
    // Outer members are consulted when the payload names no target at all. A target that is there
    // but empty or not text gives none, without falling back.
    if (target == nullptr) return chain();
    if (target->is_string() && !target->get_string().empty()) return std::string(target->get_string());
    return std::nullopt;
}

// A stub carries no time, so the stored document is asked first: marketplace events by their time,
// others by their day and, for an opening, also by its time. A stub with nothing stored counts as
// within a closed day.
bool stub_in_closed_day(std::string_view id, const boost::json::value& incoming, const boost::json::value* stored,
                        const std::set<std::string, std::less<>>& closed_days, const DayRanges& ranges) {
    if (!is_event_stub(incoming)) return false;
    if (stored == nullptr) return true;
    const auto time_of = [&](const boost::json::value& doc) -> std::optional<int64_t> {
        const auto text = string_member(doc, "occurredAt");
        return text ? parse_rfc3339_ms(*text) : std::nullopt;
    };
    if (starts_with(id, MARKETPLACE_EVENT_PREFIX) || string_member(*stored, "db_name") == "marketplace_events") {
        const auto t = time_of(*stored);
        // Marketplace events are judged by time alone; one whose occurredAt is missing or
        // unreadable counts as outside.
        return t && ranges.covers(*t);
    }
    auto key = business_day_key(id, *stored);
    // The day the stub itself names is used when the stored event names none.
    if (!key) key = business_day_key(id, incoming);
    if (key && closed_days.contains(*key)) return true;
    // An opening whose id is not among the closed days may still lie within a known range.
    if (event_type(*stored) == BUSINESS_DAY_OPENED) {
        if (const auto t = time_of(*stored)) return ranges.covers(*t);
    }
    return false;
}

// Any one sign is enough, so a stub without eventType is still recognised by its id, type or
// db_name.
bool is_business_day_event(const boost::json::value& doc) {
    if (!doc.is_object()) return false;
    if (const auto id = string_member(doc, "_id"); id && is_business_day_event_id(*id)) return true;
    if (string_member(doc, "db_name") == "business_day_events") return true;
    if (string_member(doc, "type") == "business_day_event") return true;
    const std::string_view type = event_type(doc);
    return type == BUSINESS_DAY_OPENED || type == BUSINESS_DAY_CLOSED;
}

bool body_has_business_day_event(std::string_view body) {
    common::json::ReadOptions options;
    // A body too deep to store is also one the gate cannot read: it answers true below.
    options.max_depth = dorvikdb::MAX_DOC_DEPTH + 2;
    const auto value = common::json::parse(body, options);
    if (!value) return true;
    // A docs array is judged by its elements, so an empty one gives false. Where docs is missing
    // or not an array, the body is taken as a single document.
    if (const auto* docs = member(*value, "docs"); docs != nullptr && docs->is_array()) {
        return std::ranges::any_of(docs->get_array(), [](const auto& doc) { return is_business_day_event(doc); });
    }
    return is_business_day_event(*value);
}

// Slashes at both ends are ignored, and exactly two segments must remain: alldata and an id with
// the business-day prefix. A further segment after the id makes it false.
bool is_business_day_event_path(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    const size_t slash = path.find('/');
    if (slash == std::string_view::npos) return false;
    const std::string_view first = path.substr(0, slash);
    const std::string_view second = path.substr(slash + 1);
    return first == "alldata" && second.find('/') == std::string_view::npos && is_business_day_event_id(second);
}

}  // namespace pos_guard
