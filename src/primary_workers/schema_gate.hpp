// The last check a worker document passes before it is written into alldata: the document gate for every
// document, the event gate for the check and marketplace events of the order intake. Pure; a refusal names the
// field and the rule in Turkish; an accepted document costs lookups only and allocates nothing.
#pragma once

#include "primary_workers/field_problem.hpp"

#include <boost/json/value.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::schema_gate {

// The logical databases a `db_name` may name, compared as bytes ("occations" is spelled so in stored documents).
inline constexpr std::array<std::string_view, 39> KNOWN_DB_NAMES = {
    "tables",
    "floors",
    "categories",
    "sub_cats",
    "occations",
    "products",
    "menu_catalog_overrides",
    "recipes",
    "checks",
    "closed_checks",
    "cashbox",
    "cashbox_categories",
    "customers",
    "credits",
    "users",
    "users_group",
    "stocks",
    "stocks_cat",
    "warehouses",
    "endday",
    "reports",
    "logs",
    "prints",
    "receipts",
    "calls",
    "settings",
    "orders",
    "menu_payment_intents",
    "menu_staff_notifications",
    "kitchen_tickets",
    "kitchen_events",
    "menu_participants",
    "menu_receipts",
    "check_events",
    "business_day_events",
    "marketplace_presence",
    "marketplace_events",
    "stock_events",
    "retail_stock_events",
};

class SchemaGateError {
public:
    enum class Kind : uint8_t {
        NotAnObject,
        MissingDbName,
        UnknownCollection,  // carries the db_name
        Field,              // carries the path and the problem
        BadTicketItems,
        UnexpectedEventType,        // carries the logical database and the event type
        UnexpectedEventCollection,  // carries the db_name
    };

    static SchemaGateError not_an_object() { return SchemaGateError(Kind::NotAnObject); }
    static SchemaGateError missing_db_name() { return SchemaGateError(Kind::MissingDbName); }
    static SchemaGateError bad_ticket_items() { return SchemaGateError(Kind::BadTicketItems); }
    static SchemaGateError unknown_collection(std::string db_name);
    static SchemaGateError field(std::string path, FieldProblem problem);
    static SchemaGateError unexpected_event_type(std::string_view db_name, std::string event_type);
    static SchemaGateError unexpected_event_collection(std::string db_name);

    Kind kind() const { return kind_; }
    // The field's path, the db_name or the event type, by kind; empty for the kinds without data.
    const std::string& data() const { return data_; }
    FieldProblem problem() const { return problem_; }
    std::string text() const;

private:
    explicit SchemaGateError(Kind kind) : kind_(kind) {}

    Kind kind_;
    std::string data_;
    FieldProblem problem_ = FieldProblem::Kind::Empty;  // Field only
    std::string_view db_name_;                          // UnexpectedEventType only; a name of KNOWN_DB_NAMES
};

using GateResult = std::expected<void, SchemaGateError>;

// Every worker document of any logical database.
GateResult check(const boost::json::value& doc);
// A check event or marketplace event: the document gate first, then the envelope and the kind's own rules.
GateResult check_event(const boost::json::value& doc);

}  // namespace tezgaro::primary_workers::schema_gate
