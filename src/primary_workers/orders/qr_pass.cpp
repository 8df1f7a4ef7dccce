// The QR pass: every waiting order of an open check of the day becomes one line event per item, then the
// order is approved. Each order is read again before its lines and before its approval; an order cancelled in
// between has its lines voided by queued compensations.
#include "primary_workers/check_fold/check_fold.hpp"
#include "primary_workers/orders/events_private.hpp"
#include "primary_workers/orders/json_access_private.hpp"
#include "primary_workers/orders/orders_worker.hpp"
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/store/db_name_index.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/try.hpp>
#include <pos_guard/rules.hpp>

#include <boost/json/object.hpp>

#include <algorithm>
#include <unordered_map>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

// An order without a text status matches neither value, so it counts as not waiting and is left
// alone.
bool is_waiting(std::optional<std::string_view> status) { return status == "WAITING" || status == "READY"; }
bool is_cancelled(std::optional<std::string_view> status) {
    return status == "CANCELED" || status == "CANCELLED" || status == "REJECTED";
}

}  // namespace

// `index` holds pointers into `products`. Fill `products` first and leave it unchanged for as long
// as the index is in use.
struct OrdersWorker::QrCatalog {
    store::Docs products;
    ProductIndex index;
    QrAvailability availability;
};

// The waiting orders as a find of `status` in ["WAITING", "READY"] gives them, in id order, read through the
// index's statuses instead of a listing of every order of history.
boost::asio::awaitable<std::expected<store::Docs, dorvikdb::DbError>> OrdersWorker::waiting_qr_orders() {
    static constexpr std::string_view ORDERS[] = {"orders"};
    // Taken before the reads: an order written meanwhile moves it, and the next call reads again.
    CO_TRY_ASSIGN(stamp, co_await store::db_name_stamp(context_, ORDERS));
    // An equal stamp means the last call found nothing pending and no order has been written
    // since, so the empty answer still holds and costs no further read.
    if (quiet_orders_ == stamp) co_return store::Docs();
    CO_TRY_ASSIGN(waiting, co_await store::ids_with_status(context_, "orders", "WAITING"));
    CO_TRY_ASSIGN(ready, co_await store::ids_with_status(context_, "orders", "READY"));
    std::vector<std::string> ids;
    ids.reserve(waiting.size() + ready.size());
    // The merge needs both lists sorted by id and keeps that order, so the limit below cuts off
    // the highest ids.
    std::ranges::merge(waiting, ready, std::back_inserter(ids));
    // Handled orders go before the limit is applied. Otherwise ids that are already done could
    // fill it and keep later orders out.
    std::erase_if(ids, [&](const std::string& id) { return handled_qr_orders.contains(id); });
    if (ids.size() > ORDERS_READ_LIMIT) ids.resize(ORDERS_READ_LIMIT);
    CO_TRY_ASSIGN(docs, co_await store::docs_of_ids(context_, std::move(ids)));
    // The statuses came from the index and the documents from a later read, so status and id are
    // tested once more on the documents themselves.
    auto pending = pending_qr_order_ids(std::move(docs), handled_qr_orders);
    // The handled orders only grow, so none waits until an order is written.
    if (pending.empty()) {
        quiet_orders_ = std::move(stamp);
    } else {
        // While an order is pending the stamp must not silence the next call: the order may be
        // waiting for its check's events, and their arrival does not move the stamp of the orders.
        quiet_orders_.reset();
    }
    co_return pending;
}

boost::asio::awaitable<std::expected<bool, dorvikdb::DbError>> OrdersWorker::has_waiting_qr_orders() {
    CO_TRY_ASSIGN(orders, co_await waiting_qr_orders());
    co_return !orders.empty();
}

// A failed shared read (orders, check events, catalogue) ends the pass with its error. A failure
// on a single order does not: it is logged or sets `retry_pending`, and the next order is still
// taken.
boost::asio::awaitable<PassResult> OrdersWorker::take_qr_orders(const store::OpenBusinessDay& day) {
    CO_TRY_ASSIGN(orders, co_await waiting_qr_orders());
    if (orders.empty()) co_return PassResult();
    CO_TRY_ASSIGN(events, co_await store::refresh_check_event_cache(context_));
    CheckGroups checks;
    // The groups keep pointers into `events`, in the order the cache lists them; events without a
    // text `aggregateId` belong to no check and are skipped.
    for (const json::value* event : events->docs())
        if (const auto check = text_of(*event, "aggregateId")) checks[*check].push_back(event);
    std::vector<const json::value*> takeable;
    for (const auto& order : orders) {
        switch (qr_order_check(order, day, checks)) {
            case QrOrderCheck::Open:
                takeable.push_back(&order);
                break;
            case QrOrderCheck::NotOpenYet:
                awaits_check_opening = true;
                break;
            case QrOrderCheck::Never:
                break;
        }
    }
    // An order waiting for its check costs no read of the catalogue.
    if (takeable.empty()) co_return PassResult();
    QrCatalog catalog;
    CO_TRY_ASSIGN(products, co_await store::find_by_db_name(context_, "products", ORDERS_READ_LIMIT));
    CO_TRY_ASSIGN(overrides, co_await store::find_by_db_name(context_, "menu_catalog_overrides", ORDERS_READ_LIMIT));
    catalog.products = std::move(products);
    catalog.availability = build_qr_availability(catalog.products, overrides);
    // Built only once the products lie in `catalog`, because the index points at the documents
    // there.
    catalog.index = index_products_by_id(catalog.products);
    for (const json::value* order : takeable) co_await take_qr_order(*order, day, catalog);
    co_return PassResult();
}

// Sorts an order into takeable now, worth waiting for, or not for this day. The order's own fields
// and time are tested before the check is looked up, so an order from before the day's opening
// never sets `awaits_check_opening`. With the day opened at 1000 ms, an order created at 999 gives
// Never and one at 1000 goes on.
OrdersWorker::QrOrderCheck OrdersWorker::qr_order_check(const json::value& order, const store::OpenBusinessDay& day,
                                                        const CheckGroups& checks) {
    const auto id = text_of(order, "_id");
    const auto check = text_of(order, "checkId");
    if (!id || !check) return QrOrderCheck::Never;
    const auto opened_ms = pos_guard::parse_rfc3339_ms(day.opened_at);
    const auto created = text_of(order, "createdAt");
    const auto created_ms = created ? pos_guard::parse_rfc3339_ms(*created) : std::nullopt;
    if (!opened_ms || !created_ms || *created_ms < *opened_ms) return QrOrderCheck::Never;
    // The guest's phone may send the order before the till's opening of the check has replicated here.
    const auto group = checks.find(*check);
    if (group == checks.end()) return QrOrderCheck::NotOpenYet;
    const auto folded = fold_check(std::span<const json::value* const>(group->second));
    // Some events of the check are here but do not yet fold to a known status, which is treated
    // like a check that has not arrived.
    if (!folded || folded->status == CheckStatus::Unknown) return QrOrderCheck::NotOpenYet;
    // A check that is no longer open, or that belongs to another business day, cannot take these
    // lines, so waiting would not help.
    if (folded->status != CheckStatus::Open || folded->business_day_id != day.id) return QrOrderCheck::Never;
    return QrOrderCheck::Open;
}

// Tells whether a refusal is new and should be logged. The memo holds the last revision and text
// per order: the same pair on the next pass returns false, while an edited order or a different
// reason returns true and replaces the entry.
bool OrdersWorker::note_qr_refusal(const std::string& order_id, const json::value& order, std::string text) {
    std::string revision(text_of(order, "_rev").value_or(""));
    const auto memo = qr_failure_memo.find(order_id);
    if (memo != qr_failure_memo.end() && memo->second.first == revision && memo->second.second == text) return false;
    qr_failure_memo.insert_or_assign(order_id, std::pair(std::move(revision), std::move(text)));
    return true;
}

// Plans the order, reads it again, builds and gates every event, writes them, then approves.
// Requires an order that qr_order_check found Open, since `_id` and `checkId` are dereferenced
// without a test.
boost::asio::awaitable<void> OrdersWorker::take_qr_order(const json::value& order, const store::OpenBusinessDay& day,
                                                         const QrCatalog& catalog) {
    const std::string order_id(*text_of(order, "_id"));
    const std::string check_id(*text_of(order, "checkId"));
    auto planned =
        plan_qr_order_lines(order, catalog.index, catalog.availability.hidden, catalog.availability.unavailable);
    if (!planned) {
        std::string text = planned.error().text();
        if (note_qr_refusal(order_id, order, text)) log_orders(OrdersLog::QrRefused, order_id, text);
        co_return;
    }
    // Prices come from the guest's phone: one the catalogue does not ask for waits for the staff.
    if (const auto mismatch = first_price_mismatch(*planned)) {
        std::string text = "Fiyat katalogla uyuşmuyor: " + *mismatch;
        if (note_qr_refusal(order_id, order, text)) log_orders(OrdersLog::QrRefused, order_id, text);
        co_return;
    }

    auto fresh = co_await context_.database.get(order_id);
    if (!fresh || !is_waiting(text_of(fresh->body, "status"))) co_return;
    const std::string actor = qr_actor(order);
    const std::string intake_time = store::write_time_text(context_);

    // All events are built and gated before the first is written. If the third of three lines
    // fails the gate, none is stored and the check does not receive part of an order.
    std::vector<std::pair<std::string, json::value>> line_events;
    line_events.reserve(planned->size());
    for (const auto& line : *planned) {
        json::value event = qr_line_event(context_, line, check_id, day.id, actor, intake_time);
        std::string event_id(event.get_object().at("_id").get_string());
        if (auto gate = schema_gate::check_event(event); !gate) {
            std::string text = event_id + ": " + gate.error().text();
            if (note_qr_refusal(order_id, order, text)) log_orders(OrdersLog::QrLineGate, order_id, text);
            co_return;
        }
        line_events.emplace_back(std::move(event_id), std::move(event));
    }
    // The order has passed every refusal, so its old one is forgotten; should it be refused again
    // later, that is logged anew.
    qr_failure_memo.erase(order_id);

    // Stops at the first failed write and leaves the order unapproved, so it stays waiting for
    // another pass. Lines written before the failure remain; planning again derives the same
    // operation ids from the order and line ids.
    for (auto& [event_id, event] : line_events) {
        auto written = co_await store::put_event_gated(context_, event_id, std::move(event));
        if (written) continue;
        retry_pending = true;
        log_orders(OrdersLog::QrLineWrite, event_id, written.error().message());
        co_return;
    }
    co_await approve_qr_order(order_id, check_id, day.id, *planned, intake_time);
}

boost::asio::awaitable<void> OrdersWorker::approve_qr_order(const std::string& order_id, const std::string& check_id,
                                                            const std::string& day_id,
                                                            const std::vector<QrPlannedLine>& lines,
                                                            const std::string& intake_time) {
    // The status is tested inside the update, on the document about to be changed, so a
    // cancellation that arrived while the lines were being written is not overwritten with
    // APPROVED.
    auto outcome = co_await store::update_doc_gated(context_, order_id, [&](json::value& doc) {
        if (!is_waiting(text_of(doc, "status"))) return false;
        if (auto* obj = doc.if_object()) {
            (*obj)["status"] = "APPROVED";
            (*obj)["updatedAt"] = intake_time;
        }
        return true;
    });
    if (!outcome) {
        retry_pending = true;
        log_orders(OrdersLog::QrApproval, order_id, outcome.error().message());
        co_return;
    }
    switch (*outcome) {
        case store::UpdateOutcome::Written:
            // From here on waiting_qr_orders filters this order out, even if a read still shows it
            // as waiting.
            handled_qr_orders.insert(order_id);
            co_return;
        case store::UpdateOutcome::Conflict:
            retry_pending = true;
            co_return;
        case store::UpdateOutcome::Declined:
            break;
    }
    // The update declined because the order was no longer waiting. Its present status decides:
    // approved elsewhere means done, cancelled means the written lines must be voided, and a
    // failed read or another status is left for a retry.
    auto again = co_await context_.database.get(order_id);
    const auto status = again ? text_of(again->body, "status") : std::nullopt;
    if (status == "APPROVED") {
        handled_qr_orders.insert(order_id);
    } else if (is_cancelled(status)) {
        queue_compensation(order_id, check_id, day_id, lines);
        co_await compensate_qr_race();
    } else {
        retry_pending = true;
    }
}

// Queues one void event for each planned line, all with the same time. Call it only after the
// lines were written; approve_qr_order then has compensate_qr_race work on the queue.
void OrdersWorker::queue_compensation(const std::string& order_id, const std::string& check_id,
                                      const std::string& day_id, const std::vector<QrPlannedLine>& lines) {
    const std::string time = store::write_time_text(context_);
    for (const auto& line : lines) {
        json::value event = qr_void_event(context_, line, order_id, check_id, day_id, time);
        std::string event_id(event.get_object().at("_id").get_string());
        if (auto gate = schema_gate::check_event(event); !gate) {
            log_orders(OrdersLog::QrCompensationGate, event_id, gate.error().text());
            // One void that fails the gate is logged and dropped without holding back the voids of
            // the other lines.
            continue;
        }
        pending_compensations.emplace_back(std::move(event_id), std::move(event));
    }
}

}  // namespace tezgaro::primary_workers::orders
