/*
 * Decides whether a JSON document is acceptable and, if not, returns the first reason found. The
 * rules are constant tables: run_test judges one member, run_rules walks a table in order and
 * turns a failure into an error with the member's path. The document gate requires an object with
 * a known db_name and applies that collection's rules; the event gate does the same and then
 * checks the common envelope, the collection's own envelope and the payload of the event type.
 * Nothing mutable is shared, so the outcome depends on the document alone. The order of rows in a
 * table decides which problem is reported.
 */
#include "primary_workers/schema_gate.hpp"

#include <boost/json/object.hpp>

#include <cmath>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>

namespace tezgaro::primary_workers::schema_gate {

namespace {

using boost::json::object;
using boost::json::value;
using Problem = FieldProblem;
using PK = FieldProblem::Kind;

// What a rule asks of one member; each test refuses with one problem (see `problem_of`).
enum class Test : uint8_t {
    NonEmptyText,       // Empty
    Text,               // NotText
    EqualText,          // NotEqual first
    OneOfText,          // NotOneOf first, second (absent refused too)
    // The tests with IfPresent in their name accept an absent member only; a JSON null counts as
    // present and is refused.
    FiniteIfPresent,    // NotFinite
    Int64IfPresent,     // NotInteger
    UnsignedEqual,      // NotNumber number
    NonNegativeInt64,   // NotNonNegativeInteger
    // Has no signed limit, so the whole unsigned 64-bit range from 1 up passes.
    PositiveUnsigned,   // NotPositiveInteger
    // Fractions pass, so 0.5 is accepted here but refused by PositiveUnsigned.
    PositiveNumber,     // NotPositiveNumber
    BoolIfPresent,      // NotBoolean
    Object,             // NotObject
    OperationId,        // BadOperationId
    TicketItems,        // NotArray, Empty for [], BadTicketItems for an element
    AcceptIfEqualText,  // the whole document is accepted when the member is the text `first`
};

// One row of a table. The operands first, second and number matter only to the tests that name
// them above and keep their defaults elsewhere. The views refer to string literals, so rows can be
// constants.
struct Rule {
    std::string_view member;
    Test test;
    std::string_view first = {};
    std::string_view second = {};
    uint64_t number = 0;
};

// ---- the rule tables --------------------------------------------------------------------------------------

constexpr Rule STOCKS[] = {{"left_total", Test::FiniteIfPresent}, {"total", Test::FiniteIfPresent}};
// The accepting row has to stay first: a report whose type is Activity passes before its count and
// amount are looked at, while for other reports, or with no type at all, both are checked.
constexpr Rule REPORTS[] = {
    {"type", Test::AcceptIfEqualText, "Activity"},
    {"count", Test::Int64IfPresent},
    {"amountKurus", Test::Int64IfPresent},
};
constexpr Rule KITCHEN_EVENTS[] = {
    {"type", Test::EqualText, "kitchen_event"},
    {"ticketId", Test::NonEmptyText},
    {"checkId", Test::NonEmptyText},
    {"status", Test::NonEmptyText},
    {"kitchenDeviceId", Test::NonEmptyText},
    {"occurredAt", Test::NonEmptyText},
};
// tableName and owner have to be present as text but may be empty, unlike checkId and placedAt.
constexpr Rule KITCHEN_TICKETS[] = {
    {"type", Test::EqualText, "kitchen_ticket"},
    {"source", Test::OneOfText, "POS", "QR"},
    {"checkId", Test::NonEmptyText},
    {"placedAt", Test::NonEmptyText},
    {"tableName", Test::Text},
    {"owner", Test::Text},
    {"items", Test::TicketItems},
};
// An element failing any of these is refused as a whole (BadTicketItems), not by member.
constexpr Rule TICKET_ITEM[] = {
    {"lineId", Test::NonEmptyText}, {"name", Test::Text}, {"quantity", Test::PositiveUnsigned}};

// Every event's envelope; the path is the event's own db_name.
constexpr Rule ENVELOPE[] = {
    {"payload", Test::Object},          {"_id", Test::NonEmptyText},         {"operationId", Test::NonEmptyText},
    {"eventType", Test::NonEmptyText},  {"aggregateId", Test::NonEmptyText}, {"occurredAt", Test::NonEmptyText},
    {"operationId", Test::OperationId},
};

// The empty braces skip the two text operands, so that 2 lands in number.
constexpr Rule CHECK_EVENT[] = {
    {"type", Test::EqualText, "check_event"}, {"schemaVersion", Test::UnsignedEqual, {}, {}, 2},
    {"businessDayId", Test::NonEmptyText},    {"terminalId", Test::NonEmptyText},
    {"actorId", Test::NonEmptyText},          {"currency", Test::NonEmptyText},
};
constexpr Rule TICKET_OPENED[] = {
    {"tableId", Test::NonEmptyText}, {"ownerId", Test::NonEmptyText}, {"checkNo", Test::NonEmptyText}};
// A unit price of 0 is allowed, but the quantity must be a whole number of at least 1.
constexpr Rule TICKET_LINE_ADDED[] = {
    {"lineId", Test::NonEmptyText},        {"productId", Test::NonEmptyText},    {"productNameSnapshot", Test::Text},
    {"unitPrice", Test::NonNegativeInt64}, {"quantity", Test::PositiveUnsigned},
};
// The quantity may be fractional here, unlike that of an added line, and prepared may be left out.
constexpr Rule TICKET_LINE_VOIDED[] = {
    {"targetLineEventId", Test::NonEmptyText},
    {"reason", Test::NonEmptyText},
    {"quantity", Test::PositiveNumber},
    {"prepared", Test::BoolIfPresent},
};

constexpr Rule MARKETPLACE_EVENT[] = {
    {"type", Test::EqualText, "marketplace_event"},
    {"schemaVersion", Test::UnsignedEqual, {}, {}, 1},
    {"source", Test::NonEmptyText},
    {"terminalId", Test::NonEmptyText},
    {"actorId", Test::NonEmptyText},
};
constexpr Rule MARKETPLACE_ORDER_ACCEPTED[] = {
    {"platform", Test::NonEmptyText}, {"platformOrderId", Test::NonEmptyText}, {"checkId", Test::NonEmptyText}};

// Ties an event type to the rules for its payload. The path is written out in full, so an error
// reads like ticket_opened.payload.tableId.
struct EventType {
    std::string_view name;
    std::string_view payload_path;  // the path of the payload's members
    std::span<const Rule> payload;
};
constexpr EventType CHECK_EVENT_TYPES[] = {
    {"ticket_opened", "ticket_opened.payload", TICKET_OPENED},
    {"ticket_line_added", "ticket_line_added.payload", TICKET_LINE_ADDED},
    {"ticket_line_voided", "ticket_line_voided.payload", TICKET_LINE_VOIDED},
};
constexpr EventType MARKETPLACE_EVENT_TYPES[] = {
    {"marketplace_order_accepted", "marketplace_order_accepted.payload", MARKETPLACE_ORDER_ACCEPTED},
};

// The two parts are applied in this order: the collection's own envelope, then the payload rules
// of the matching type. A type that is not listed is refused.
struct EventRules {
    std::span<const Rule> envelope;  // after the common envelope
    std::span<const EventType> types;
};
constexpr EventRules CHECK_EVENTS_RULES = {CHECK_EVENT, CHECK_EVENT_TYPES};
constexpr EventRules MARKETPLACE_EVENTS_RULES = {MARKETPLACE_EVENT, MARKETPLACE_EVENT_TYPES};

// With an empty rule list only the db_name has to be right, and the rest of the document is not
// looked at.
struct Collection {
    std::string_view name;
    std::span<const Rule> rules = {};
    const EventRules* events = nullptr;  // none: no event of this collection passes the event gate
};

// The known names in their order, each with its document rules and, for the two event collections, the event
// rules.
constexpr Collection COLLECTIONS[] = {
    {"tables"},
    {"floors"},
    {"categories"},
    {"sub_cats"},
    {"occations"},
    {"products"},
    {"menu_catalog_overrides"},
    {"recipes"},
    {"checks"},
    {"closed_checks"},
    {"cashbox"},
    {"cashbox_categories"},
    {"customers"},
    {"credits"},
    {"users"},
    {"users_group"},
    {"stocks", STOCKS},
    {"stocks_cat"},
    {"warehouses"},
    {"endday"},
    {"reports", REPORTS},
    {"logs"},
    {"prints"},
    {"receipts"},
    {"calls"},
    {"settings"},
    {"orders"},
    {"menu_payment_intents"},
    {"menu_staff_notifications"},
    {"kitchen_tickets", KITCHEN_TICKETS},
    {"kitchen_events", KITCHEN_EVENTS},
    {"menu_participants"},
    {"menu_receipts"},
    {"check_events", {}, &CHECK_EVENTS_RULES},
    {"business_day_events"},
    {"marketplace_presence"},
    {"marketplace_events", {}, &MARKETPLACE_EVENTS_RULES},
    {"stock_events"},
    {"retail_stock_events"},
};

// Evaluated by the compiler. The sizes are compared first, so the loop cannot index past the end
// of either list.
constexpr bool collections_match_known_names() {
    if (std::size(COLLECTIONS) != KNOWN_DB_NAMES.size()) return false;
    for (size_t i = 0; i < KNOWN_DB_NAMES.size(); ++i) {
        if (COLLECTIONS[i].name != KNOWN_DB_NAMES[i]) return false;
    }
    return true;
}
// A name added, removed or moved in only one of the two lists stops the build.
static_assert(collections_match_known_names());

// ---- refusal texts, in the order of SchemaGateError::Kind -------------------------------------------------

struct RefusalText {
    SchemaGateError::Kind kind;
    std::string_view prefix;
    std::string_view middle;  // between the database name and the event type
};
using EK = SchemaGateError::Kind;
// The text function uses the kind as an index into this table, so the rows must follow the enum.
// The Field row is empty because its text is built from the problem and the path instead.
constexpr RefusalText REFUSAL_TEXTS[] = {
    {EK::NotAnObject, "Belge JSON nesnesi olmalı", {}},
    {EK::MissingDbName, "db_name alanı eksik", {}},
    {EK::UnknownCollection, "Bilinmeyen koleksiyon: ", {}},
    {EK::Field, {}, {}},
    {EK::BadTicketItems, "kitchen_tickets.items kalemleri lineId/name(str)/quantity>=1 taşımalı", {}},
    {EK::UnexpectedEventType, "Beklenmeyen ", " eventType: "},
    {EK::UnexpectedEventCollection, "Beklenmeyen olay koleksiyonu: ", {}},
};
// Checks each row's position and also that the table ends with the last kind named here. A new
// kind needs its row at the matching place, and one added at the end needs this line changed as
// well.
constexpr bool refusal_texts_in_kind_order() {
    for (size_t i = 0; i < std::size(REFUSAL_TEXTS); ++i) {
        if (static_cast<size_t>(REFUSAL_TEXTS[i].kind) != i) return false;
    }
    return std::size(REFUSAL_TEXTS) == static_cast<size_t>(EK::UnexpectedEventCollection) + 1;
}
static_assert(refusal_texts_in_kind_order());

// ---- the number forms the reader keeps --------------------------------------------------------------------

constexpr uint64_t I64_MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());

// A non-negative integer; the reader keeps those in the signed range as int64.
std::optional<uint64_t> unsigned_of(const value& v) {
    if (v.is_uint64()) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0) return static_cast<uint64_t>(v.get_int64());
    return std::nullopt;
}

// Accepts an unsigned value as long as it fits the signed range: 5 held as uint64 passes, 2 to the
// power of 63 does not, and 5.0 fails because it is a double.
bool fits_int64(const value& v) { return v.is_int64() || (v.is_uint64() && v.get_uint64() <= I64_MAX); }

// Integers above 2 to the power of 53 may be rounded here, which does no harm: the callers ask
// only whether the number is finite and above zero.
std::optional<double> double_of(const value& v) {
    if (v.is_double()) return v.get_double();
    if (v.is_int64()) return static_cast<double>(v.get_int64());
    if (v.is_uint64()) return static_cast<double>(v.get_uint64());
    return std::nullopt;
}

// A null pointer stands for an absent member, and the text helpers built on this one answer false
// for it.
bool is_text(const value* v) { return v && v->is_string(); }
bool is_nonempty_text(const value* v) { return is_text(v) && !v->get_string().empty(); }
bool is_text_equal(const value* v, std::string_view text) { return is_text(v) && v->get_string() == text; }

// Written as explicit ranges, so the answer does not depend on the locale as isalnum's would. The
// bytes of a multi-byte character fall outside them all.
bool is_operation_id_char(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
}

// Only ASCII is allowed, so a length in bytes is a length in characters wherever it matters.
bool is_operation_id(const value* v) {
    if (!is_text(v)) return false;
    const std::string_view id = v->get_string();
    // Both ends are allowed: 8 and 64 characters pass, 7 and 65 do not.
    if (id.size() < 8 || id.size() > 64) return false;
    for (char c : id) {
        if (!is_operation_id_char(c)) return false;
    }
    return true;
}

// ---- the checker ------------------------------------------------------------------------------------------

enum class Verdict : uint8_t { pass, accept_document, refuse, refuse_empty, refuse_items };

// Declared ahead because the calls form a circle: run_test reaches ticket_items, which comes back
// here for each element. The circle ends there, since TICKET_ITEM has no TicketItems rule of its
// own.
bool passes_all(const object& obj, std::span<const Rule> rules);

bool is_ticket_item(const value& item) { return item.is_object() && passes_all(item.get_object(), TICKET_ITEM); }

// Tells three failures apart for run_rules: absent or not an array, an empty array, and a bad
// element. The first bad element ends the search, and the error does not say which one it was.
Verdict ticket_items(const value* v) {
    if (!v || !v->is_array()) return Verdict::refuse;
    const auto& items = v->get_array();
    if (items.empty()) return Verdict::refuse_empty;
    for (const auto& item : items) {
        if (!is_ticket_item(item)) return Verdict::refuse_items;
    }
    return Verdict::pass;
}

Verdict pass_if(bool ok) { return ok ? Verdict::pass : Verdict::refuse; }

// Judges one member; v is null when the member is absent, and each case decides for itself whether
// that passes. It does not choose the error, which run_rules gets from problem_of.
Verdict run_test(const Rule& rule, const value* v) {
    switch (rule.test) {
        case Test::NonEmptyText:
            return pass_if(is_nonempty_text(v));
        case Test::Text:
            return pass_if(is_text(v));
        case Test::EqualText:
        case Test::OneOfText:
            // An empty second operand means there is none. Without that guard, a member holding an
            // empty text would match it, and an EqualText rule would accept "".
            return pass_if(is_text_equal(v, rule.first) || (!rule.second.empty() && is_text_equal(v, rule.second)));
        case Test::FiniteIfPresent: {
            if (!v) return Verdict::pass;
            // A text, boolean or null gives no number at all and is refused together with
            // infinities and NaN.
            const auto d = double_of(*v);
            return pass_if(d && std::isfinite(*d));
        }
        case Test::Int64IfPresent:
            return pass_if(!v || fits_int64(*v));
        case Test::UnsignedEqual: {
            const auto n = v ? unsigned_of(*v) : std::nullopt;
            return pass_if(n && *n == rule.number);
        }
        case Test::NonNegativeInt64: {
            const auto n = v ? unsigned_of(*v) : std::nullopt;
            // The reader's uint64 form can exceed the signed range, so the upper bound is needed:
            // the largest int64 passes and the next number does not.
            return pass_if(n && *n <= I64_MAX);
        }
        case Test::PositiveUnsigned: {
            const auto n = v ? unsigned_of(*v) : std::nullopt;
            return pass_if(n && *n >= 1);
        }
        case Test::PositiveNumber: {
            const auto d = v ? double_of(*v) : std::nullopt;
            return pass_if(d && std::isfinite(*d) && *d > 0);
        }
        case Test::BoolIfPresent:
            return pass_if(!v || v->is_bool());
        case Test::Object:
            return pass_if(v && v->is_object());
        case Test::OperationId:
            return pass_if(is_operation_id(v));
        case Test::TicketItems:
            return ticket_items(v);
        case Test::AcceptIfEqualText:
            // A member that does not match is no failure; the rules after it are then applied as
            // usual.
            return is_text_equal(v, rule.first) ? Verdict::accept_document : Verdict::pass;
    }
    // Each enumerator returns above, so only a value outside the enum gets here, and it is
    // refused.
    return Verdict::refuse;
}

// The counterpart of run_test for a plain refusal; a new test needs a case in both. An empty item
// array and a bad item have verdicts of their own and do not pass through here.
Problem problem_of(const Rule& rule) {
    switch (rule.test) {
        case Test::NonEmptyText:
            return PK::Empty;
        case Test::Text:
            return PK::NotText;
        case Test::EqualText:
            return Problem::not_equal(rule.first);
        case Test::OneOfText:
            return Problem::not_one_of(rule.first, rule.second);
        case Test::FiniteIfPresent:
            return PK::NotFinite;
        case Test::Int64IfPresent:
            return PK::NotInteger;
        case Test::UnsignedEqual:
            return Problem::not_number(rule.number);
        case Test::NonNegativeInt64:
            return PK::NotNonNegativeInteger;
        case Test::PositiveUnsigned:
            return PK::NotPositiveInteger;
        case Test::PositiveNumber:
            return PK::NotPositiveNumber;
        case Test::BoolIfPresent:
            return PK::NotBoolean;
        case Test::Object:
            return PK::NotObject;
        case Test::OperationId:
            return PK::BadOperationId;
        case Test::TicketItems:
            return PK::NotArray;
        // This test never refuses, so the value returned after the switch is only a fallback.
        case Test::AcceptIfEqualText:
            break;
    }
    return PK::Empty;
}

// Gives null only for an absent member; a member holding JSON null gives a pointer to that null
// value, which the tests treat as present.
const value* member_of(const object& obj, std::string_view name) { return obj.if_contains(name); }

// Gives a yes or no without a path, for elements that are refused as a whole. Any verdict other
// than pass counts as failure.
bool passes_all(const object& obj, std::span<const Rule> rules) {
    for (const auto& rule : rules) {
        if (run_test(rule, member_of(obj, rule.member)) != Verdict::pass) return false;
    }
    return true;
}

// Joins path and member with a dot, so "check_events" and "type" give "check_events.type". The
// reserved size is the exact final length: both parts plus one.
SchemaGateError field_error(std::string_view path, const Rule& rule, Problem problem) {
    std::string full;
    full.reserve(path.size() + 1 + rule.member.size());
    full.append(path).push_back('.');
    full.append(rule.member);
    return SchemaGateError::field(std::move(full), problem);
}

// Tells whether the rules ran to their end or one of them accepted the document early; the callers
// here treat both as success.
enum class Pass : uint8_t { next, accepted };

// The rules in order over the members of `obj`; the first failing one refuses, with `path` naming the field.
std::expected<Pass, SchemaGateError> run_rules(const object& obj, std::string_view path, std::span<const Rule> rules) {
    // Stops at the first failure, so a document with several faults reports only the one whose
    // rule stands earliest in the table.
    for (const auto& rule : rules) {
        switch (run_test(rule, member_of(obj, rule.member))) {
            case Verdict::pass:
                break;
            case Verdict::accept_document:
                return Pass::accepted;
            case Verdict::refuse:
                return std::unexpected(field_error(path, rule, problem_of(rule)));
            case Verdict::refuse_empty:
                // The member is an array but has no elements, so the problem is named here instead
                // of the NotArray that problem_of would give.
                return std::unexpected(field_error(path, rule, PK::Empty));
            case Verdict::refuse_items:
                return std::unexpected(SchemaGateError::bad_ticket_items());
        }
    }
    return Pass::next;
}

// The pointer refers to the constant table, so it stays valid for the whole run and callers may
// keep it. Null means the name is not known; the comparison is exact, including case.
const Collection* find_collection(std::string_view name) {
    for (const auto& c : COLLECTIONS) {
        if (c.name == name) return &c;
    }
    return nullptr;
}

// The document gate's steps; on acceptance the collection of the document.
std::expected<const Collection*, SchemaGateError> check_document(const value& doc) {
    if (!doc.is_object()) return std::unexpected(SchemaGateError::not_an_object());
    const auto& obj = doc.get_object();
    const value* db_name = member_of(obj, "db_name");
    // An absent db_name, one that is not text and an empty one are all refused as missing. This
    // must come before the lookup, which reads the text.
    if (!is_nonempty_text(db_name)) return std::unexpected(SchemaGateError::missing_db_name());
    const std::string_view name = db_name->get_string();
    const Collection* collection = find_collection(name);
    if (!collection) return std::unexpected(SchemaGateError::unknown_collection(std::string(name)));
    // The collection's name serves as the path, so a bad count in a report is named reports.count.
    if (auto pass = run_rules(obj, collection->name, collection->rules); !pass) return std::unexpected(pass.error());
    return collection;
}

// Expects an object that has already passed check_document, along with the collection found there.
GateResult check_event_rules(const object& obj, const Collection& collection) {
    // The common envelope tests operationId twice: an empty one is reported as empty, while a
    // short one such as "abc" passes that row and fails the later format row.
    if (auto pass = run_rules(obj, collection.name, ENVELOPE); !pass) return std::unexpected(pass.error());
    // Comes after the common envelope, so a document of an ordinary collection that lacks a
    // payload is refused for the payload, and only one with a full envelope for its collection.
    if (!collection.events) {
        return std::unexpected(SchemaGateError::unexpected_event_collection(std::string(collection.name)));
    }
    const EventRules& events = *collection.events;
    if (auto pass = run_rules(obj, collection.name, events.envelope); !pass) return std::unexpected(pass.error());
    // The envelope made sure of both: eventType is non-empty text, payload an object.
    const std::string_view type = obj.at("eventType").get_string();
    const object& payload = obj.at("payload").get_object();
    for (const auto& event_type : events.types) {
        // The names are unique in each table, so the first match decides, and its payload result
        // is final.
        if (event_type.name != type) continue;
        if (auto pass = run_rules(payload, event_type.payload_path, event_type.payload); !pass) {
            return std::unexpected(pass.error());
        }
        return {};
    }
    // Reached only when no listed type matched; the payload has not been checked beyond being an
    // object.
    return std::unexpected(SchemaGateError::unexpected_event_type(collection.name, std::string(type)));
}

}  // namespace

// What data_ holds depends on the kind: here the unknown name, for a field error the path, and for
// an unexpected type the event type. The text function relies on this.
SchemaGateError SchemaGateError::unknown_collection(std::string db_name) {
    SchemaGateError e(Kind::UnknownCollection);
    e.data_ = std::move(db_name);
    return e;
}

SchemaGateError SchemaGateError::field(std::string path, FieldProblem problem) {
    SchemaGateError e(Kind::Field);
    e.data_ = std::move(path);
    e.problem_ = problem;
    return e;
}

// The one kind that needs two texts, because its message names the database before the event type.
SchemaGateError SchemaGateError::unexpected_event_type(std::string_view db_name, std::string event_type) {
    SchemaGateError e(Kind::UnexpectedEventType);
    e.db_name_ = db_name;
    e.data_ = std::move(event_type);
    return e;
}

SchemaGateError SchemaGateError::unexpected_event_collection(std::string db_name) {
    SchemaGateError e(Kind::UnexpectedEventCollection);
    e.data_ = std::move(db_name);
    return e;
}

std::string SchemaGateError::text() const {
    const RefusalText& row = REFUSAL_TEXTS[static_cast<size_t>(kind_)];
    // A field error has no prefix of its own, so its wording comes from the problem and the path
    // together.
    if (kind_ == Kind::Field) return FieldCheckError{problem_, data_}.text();
    std::string out(row.prefix);
    // Builds, for example, "Beklenmeyen check_events eventType: x": prefix, database name, middle,
    // then the type appended below. The other kinds are just the prefix and the data, which is
    // empty for those without any.
    if (kind_ == Kind::UnexpectedEventType) {
        out.append(db_name_);
        out.append(row.middle);
    }
    out.append(data_);
    return out;
}

// Applies the document rules only, so an event with a broken envelope or payload still passes
// here; check_event is the stricter gate.
GateResult check(const boost::json::value& doc) {
    if (auto collection = check_document(doc); !collection) return std::unexpected(std::move(collection.error()));
    return {};
}

GateResult check_event(const boost::json::value& doc) {
    auto collection = check_document(doc);
    if (!collection) return std::unexpected(std::move(collection.error()));
    // Reading the object is allowed because check_document has already refused anything else. The
    // double dereference goes through the expected and then the table pointer, which is not null
    // on success.
    return check_event_rules(doc.get_object(), **collection);
}

}  // namespace tezgaro::primary_workers::schema_gate
