// The auto-accept cycle, the automation switches and the queued compensations.
#include "primary_workers/orders/orders_worker.hpp"

#include "primary_workers/orders/events_private.hpp"
#include "primary_workers/store/settings.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/record.hpp>
#include <common/try.hpp>

#include <boost/json/object.hpp>

namespace tezgaro::primary_workers::orders {

namespace json = boost::json;

namespace {

// The object form: both members required; any other member makes the value invalid.
struct SettingsRecord {
    bool autoApproveQrOrders = false;
    bool autoApproveMarketplaceOrders = false;
    json::object others;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<SettingsRecord>(
            "OrderAutomationSettings", required("autoApproveQrOrders", &SettingsRecord::autoApproveQrOrders),
            required("autoApproveMarketplaceOrders", &SettingsRecord::autoApproveMarketplaceOrders),
            rest(&SettingsRecord::others));
    }
};

}  // namespace

OrderAutomationSettings OrderAutomationSettings::read(const std::optional<json::value>& value) {
    if (!value) return {};
    if (const auto* array = value->if_array()) {
        // The positional form is the settings' own rule: two booleans in member order.
        if (array->size() != 2 || !(*array)[0].is_bool() || !(*array)[1].is_bool()) return {};
        return {(*array)[0].get_bool(), (*array)[1].get_bool()};
    }
    if (!value->is_object()) return {};
    const auto record = common::json::decode_value<SettingsRecord>(*value);
    if (!record || !record->others.empty()) return {};
    return {record->autoApproveQrOrders, record->autoApproveMarketplaceOrders};
}

boost::asio::awaitable<PassResult> OrdersWorker::auto_accept_cycle() {
    retry_pending = false;
    awaits_check_opening = false;  // the QR pass sets it again while an order still waits
    co_await compensate_qr_race();
    // A failed read fails the cycle, to be tried again: taking it for "both off" would hide the failure.
    CO_TRY_ASSIGN(value, co_await store::settings_value(context_, "OrderAutomation"));
    const auto settings = OrderAutomationSettings::read(value);
    if (!settings.autoApproveQrOrders && !settings.autoApproveMarketplaceOrders) co_return PassResult();
    // The day is read only once an order waits: the worker's own writes wake it after every order it takes,
    // and an idle cycle must not cost what the day's state costs to derive.
    bool waiting = false;
    if (settings.autoApproveQrOrders) {
        CO_TRY_ASSIGN(qr, co_await has_waiting_qr_orders());
        waiting = qr;
    }
    if (!waiting && settings.autoApproveMarketplaceOrders) {
        CO_TRY_ASSIGN(marketplace, co_await has_pending_marketplace_orders());
        waiting = marketplace;
    }
    if (!waiting) co_return PassResult();
    CO_TRY_ASSIGN(day, co_await open_day_.get(context_));
    if (!day) co_return PassResult();
    if (settings.autoApproveQrOrders) CO_TRY(co_await take_qr_orders(*day));
    if (settings.autoApproveMarketplaceOrders) CO_TRY(co_await take_marketplace_orders(*day));
    co_return PassResult();
}

boost::asio::awaitable<void> OrdersWorker::compensate_qr_race() {
    if (pending_compensations.empty()) co_return;
    auto queue = std::exchange(pending_compensations, {});
    for (auto& [id, event] : queue) {
        auto written = co_await store::put_event_gated(context_, id, event);
        if (written) continue;
        retry_pending = true;
        log_orders(OrdersLog::QrCompensationWrite, id, written.error().message());
        pending_compensations.emplace_back(std::move(id), std::move(event));
    }
}

}  // namespace tezgaro::primary_workers::orders
