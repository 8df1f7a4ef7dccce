/*
 * Sorts check events into one group per aggregateId and derives from each group its table,
 * customer, marketplace order, line counts and whether it belongs to the open day. Updates enter
 * through refresh, which either rebuilds all groups or adds just the new documents, and then
 * settles the groups concerned. Within a group, docs and events are parallel lists in _id order,
 * and the derivation relies on that order. The groups point into the documents of the held
 * snapshot, so that snapshot has to be kept as long as they are used.
 */
#include "primary_workers/kitchen/worker/check_groups.hpp"

#include "primary_workers/kitchen/json_members.hpp"
#include "primary_workers/kitchen/line_readers.hpp"
#include "primary_workers/kitchen/planner.hpp"

#include <algorithm>
#include <tuple>

namespace tezgaro::primary_workers::kitchen {

namespace {

namespace json = boost::json;

bool is_transfer(const std::optional<std::string_view>& type) {
    return type == "table_transferred" || type == "ticket_transferred";
}

std::optional<std::string_view> non_empty(std::optional<std::string_view> text) {
    return text && !text->empty() ? text : std::nullopt;
}

// Fills only the members that belong to the event's type; settle reads an empty member as nothing
// to apply. An empty customer name or marketplace order counts as absent and so cannot replace an
// earlier value, whereas an empty tableId is kept.
CheckEvent decode(const json::value& event) {
    CheckEvent decoded{.id = text_member(event, "_id").value_or(""),
                       .business_day = text_member(event, "businessDayId"),
                       .type = text_member(event, "eventType")};
    if (decoded.type == "ticket_opened") {
        decoded.table = text_at(event, {"payload", "tableId"});
        decoded.customer = non_empty(text_at(event, {"payload", "customerName"}));
        decoded.marketplace_order = non_empty(text_at(event, {"payload", "marketplaceOrderId"}));
    } else if (is_transfer(decoded.type)) {
        decoded.to_table = text_at(event, {"payload", "toTableId"});
        decoded.occurred_at = text_member(event, "occurredAt").value_or("");
    } else if (decoded.type == LINE_ADDED_EVENT) {
        if (const auto line_id = text_at(event, {"payload", "lineId"}))
            decoded.line_order = marketplace_line_order_key(*line_id);
    }
    return decoded;
}

// Equal times: the greater event id is the later transfer.
bool later_than(const CheckEvent& a, const CheckEvent& b) {
    // Times are compared as texts, which is chronological only while they share one sortable
    // format. A missing time was decoded as "" and so loses to any transfer that has one.
    return std::tie(a.occurred_at, a.id) > std::tie(b.occurred_at, b.id);
}

}  // namespace

void CheckEventGroups::refresh(CheckEventsSnapshot snapshot, std::string_view open_day) {
    if (snapshot == held_ && open_day == open_day_) return;
    // Adding to the groups is possible only if the new snapshot extends the held one. A different
    // open day also forces a rebuild, because in_open_day of every group depends on it.
    if (!held_ || open_day != open_day_ || !snapshot->extends(*held_)) {
        held_ = std::move(snapshot);
        open_day_ = std::string(open_day);
        regroup_all();
        return;
    }
    const auto before = held_->docs();
    size_t kept = 0;
    std::set<std::string, std::less<>> touched;
    for (const json::value* doc : snapshot->docs()) {
        // Documents are recognised by address, walking both lists in step. With [A, C] held and
        // [A, B, C] new, A and C match and only B goes on to be decoded.
        if (kept < before.size() && doc == before[kept]) {
            ++kept;
            continue;
        }
        const auto check = text_member(*doc, "aggregateId");
        if (!check) continue;
        CheckEvent event = decode(*doc);
        auto& group = groups_[std::string(*check)];
        // Snapshot order is `_id` byte order, and every cached event carries its id.
        const auto at = std::ranges::upper_bound(group.events, event.id, std::less<>(), &CheckEvent::id);
        // The position is taken as an offset before either list changes and is used for both,
        // which keeps docs[i] and events[i] about the same event.
        const auto offset = at - group.events.begin();
        group.docs.insert(group.docs.begin() + offset, doc);
        group.events.insert(at, std::move(event));
        touched.emplace(*check);
    }
    // The old snapshot is given up only after the walk that compares against its documents.
    held_ = std::move(snapshot);
    // Settling waits until all new events are in, so a check that received several is derived
    // once.
    for (const auto& check_id : touched) settle(check_id, groups_.find(check_id)->second);
}

const CheckGroup* CheckEventGroups::group(std::string_view check_id) const {
    const auto found = groups_.find(check_id);
    return found == groups_.end() ? nullptr : &found->second;
}

// The span views the group's own list, which a later refresh may grow or clear, so it must be
// fetched again after that. An unknown check gives an empty span.
std::span<const json::value* const> CheckEventGroups::events(std::string_view check_id) const {
    const auto* found = group(check_id);
    return found == nullptr ? std::span<const json::value* const>() : found->docs;
}

void CheckEventGroups::regroup_all() {
    ++full_regroups_;
    groups_.clear();
    open_day_checks_.clear();
    for (const json::value* doc : held_->docs()) {
        const auto check = text_member(*doc, "aggregateId");
        if (!check) continue;
        auto& group = groups_[std::string(*check)];
        // Documents arrive in _id order, so appending is enough here, where refresh has to search
        // for the position.
        group.docs.push_back(doc);
        group.events.push_back(decode(*doc));
    }
    for (auto& [check_id, group] : groups_) settle(check_id, group);
}

// Derives everything afresh from the group's events, so a second call does not count lines twice.
// line_orders and line_counts are parallel: two lines of order A1 and one of B2 give {A1, B2} and
// {2, 1}.
void CheckEventGroups::settle(const std::string& check_id, CheckGroup& group) {
    group.in_open_day = false;
    group.table.reset();
    group.customer.reset();
    group.marketplace_order.reset();
    group.line_orders.clear();
    group.line_counts.clear();
    const CheckEvent* latest_transfer = nullptr;
    for (const auto& event : group.events) {
        if (event.business_day == open_day_) group.in_open_day = true;
        if (event.type == "ticket_opened") {
            // Of several opening events the last one in _id order that carries a value wins,
            // separately for table, customer and marketplace order.
            if (event.table) group.table = std::string(*event.table);
            if (event.customer) group.customer = std::string(*event.customer);
            if (event.marketplace_order) group.marketplace_order = std::string(*event.marketplace_order);
        } else if (event.to_table && (latest_transfer == nullptr || later_than(event, *latest_transfer))) {
            latest_transfer = &event;
        }
        if (event.line_order) {
            const auto found = std::ranges::find(group.line_orders, *event.line_order);
            if (found == group.line_orders.end()) {
                group.line_orders.push_back(*event.line_order);
                group.line_counts.push_back(1);
            } else {
                ++group.line_counts[static_cast<size_t>(found - group.line_orders.begin())];
            }
        }
    }
    // Applied after the loop so that a transfer outranks the table of any opening event, even one
    // with a greater _id.
    if (latest_transfer != nullptr) group.table = std::string(*latest_transfer->to_table);
    if (group.in_open_day) {
        open_day_checks_.insert(check_id);
    } else {
        open_day_checks_.erase(check_id);
    }
}

}  // namespace tezgaro::primary_workers::kitchen
