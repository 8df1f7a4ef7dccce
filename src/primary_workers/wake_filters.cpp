/*
 * Decides from a notice's id, db_name and conflict flag whether it wakes a given worker. The
 * answers come from one constant table with a row per filter, indexed by the filter's enum value
 * and checked for order at compile time. A row's ordinary columns give the unconditional reasons,
 * its waiting columns the reasons that hold only while the worker waits, and the channel carries
 * the union of both. Nothing here keeps state, so the functions may be called in any order.
 */
#include "primary_workers/wake_filters.hpp"

#include <algorithm>
#include <array>
#include <span>

namespace tezgaro::primary_workers {

namespace {

using Names = std::span<const std::string_view>;

// How a row reads the notice's db_name: only the listed names wake, or every name but the listed ones.
enum class DbNames { listed, all_but_listed };

struct WakeRule {
    WakeFilter filter;
    // Tested before anything else, so not even a matching id prefix wakes such a row without
    // conflicts.
    bool needs_conflicts;
    DbNames db_names_rule;
    Names db_names;
    // A match here wakes whatever db_name says, even when it is absent or not listed.
    Names id_prefixes;
    bool without_db_name;  // a notice without db_name (and without a matching prefix)
    // Names and prefixes that wake only while the worker waits for them.
    Names waiting_db_names = {};
    Names waiting_id_prefixes = {};
};

constexpr std::array<std::string_view, 10> KITCHEN_DBS = {
    "orders",       "tables",         "settings",        "products",           "categories",
    "check_events", "kitchen_events", "kitchen_tickets", "marketplace_events", "business_day_events"};
constexpr std::array<std::string_view, 5> KITCHEN_IDS = {
    "check-event:", "marketplace-event:", "business-day-event:", "kitchen-ticket:", "kitchen-event:"};
constexpr std::array<std::string_view, 4> RECEIPT_DBS = {"menu_payment_intents", "check_events", "tables", "settings"};
constexpr std::array<std::string_view, 1> RECEIPT_IDS = {"check-event:"};
// check_events is left out on purpose of the table: it stands in this filter's waiting columns
// instead.
constexpr std::array<std::string_view, 7> ORDERS_DBS = {
    "orders", "tables", "settings", "products", "marketplace_events", "business_day_events", "menu_catalog_overrides"};
constexpr std::array<std::string_view, 2> ORDERS_IDS = {"marketplace-event:", "business-day-event:"};
constexpr std::array<std::string_view, 1> CHECK_EVENT_DBS = {"check_events"};
constexpr std::array<std::string_view, 1> CHECK_EVENT_IDS = {"check-event:"};
constexpr std::array<std::string_view, 1> BAND_BRIDGE_DBS = {"menu_staff_notifications"};
// Shared by the conflict_resolver row, which excludes these names, and by is_event_database, so a
// change here alters both.
constexpr std::array<std::string_view, 5> EVENT_DBS = {"check_events", "stock_events", "marketplace_events",
                                                       "business_day_events", "retail_stock_events"};
constexpr std::array<std::string_view, 4> COUNTERS_DBS = {"tables", "recipes", "check_events", "business_day_events"};
constexpr std::array<std::string_view, 2> COUNTERS_IDS = {"check-event:", "business-day-event:"};

// Rows that stop before the waiting columns get empty lists there, so accepts_while_waiting is
// false for them.
constexpr std::array<WakeRule, WAKE_FILTER_COUNT> RULES = {{
    {WakeFilter::kitchen, false, DbNames::listed, KITCHEN_DBS, KITCHEN_IDS, false},
    {WakeFilter::receipt, false, DbNames::listed, RECEIPT_DBS, RECEIPT_IDS, false},
    {WakeFilter::orders, false, DbNames::listed, ORDERS_DBS, ORDERS_IDS, false, CHECK_EVENT_DBS, CHECK_EVENT_IDS},
    {WakeFilter::band_bridge, false, DbNames::listed, BAND_BRIDGE_DBS, {}, true},
    {WakeFilter::conflict_resolver, true, DbNames::all_but_listed, EVENT_DBS, {}, true},
    {WakeFilter::counters, false, DbNames::listed, COUNTERS_DBS, COUNTERS_IDS, true},
}};

constexpr bool rules_in_filter_order() {
    for (size_t i = 0; i < RULES.size(); ++i) {
        if (static_cast<size_t>(RULES[i].filter) != i) return false;
    }
    return true;
}
// A row added or moved out of enum order fails the build here instead of giving one worker
// another's rule.
static_assert(rules_in_filter_order(), "RULES is indexed by WakeFilter");

bool listed(Names names, std::string_view name) { return std::ranges::find(names, name) != names.end(); }

bool has_prefix(Names prefixes, std::string_view id) {
    return std::ranges::any_of(prefixes, [id](std::string_view p) { return id.starts_with(p); });
}

}  // namespace

bool accepts(WakeFilter filter, const ChangeNotice& notice) {
    const WakeRule& rule = RULES[static_cast<size_t>(filter)];
    if (rule.needs_conflicts && !notice.has_conflicts) return false;
    // For receipt, the id "check-event:7" is accepted here even if its db_name is "products",
    // which RECEIPT_DBS lacks.
    if (has_prefix(rule.id_prefixes, notice.id)) return true;
    if (!notice.db_name) return rule.without_db_name;
    const bool in_list = listed(rule.db_names, *notice.db_name);
    // For conflict_resolver, a conflicted notice from "stock_events" is in the list and gives
    // false, while one from "orders" gives true.
    return rule.db_names_rule == DbNames::listed ? in_list : !in_list;
}

bool accepts_while_waiting(WakeFilter filter, const ChangeNotice& notice) {
    const WakeRule& rule = RULES[static_cast<size_t>(filter)];
    return has_prefix(rule.waiting_id_prefixes, notice.id) ||
        (notice.db_name && listed(rule.waiting_db_names, *notice.db_name));
}

bool carries(WakeFilter filter, const ChangeNotice& notice) {
    return accepts(filter, notice) || accepts_while_waiting(filter, notice);
}

bool is_event_database(std::optional<std::string_view> db_name) { return db_name && listed(EVENT_DBS, *db_name); }

}  // namespace tezgaro::primary_workers
