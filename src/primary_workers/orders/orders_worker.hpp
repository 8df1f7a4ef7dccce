// The Orders worker: one auto-accept cycle takes in QR-menu orders (their lines on the table's check, then the
// approval) and marketplace orders (a check on the delivery table, its lines, then the acceptance), each by ids
// derived from the order, so a cycle cut short is completed by a later one without writing anything twice.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/orders/planner.hpp"
#include "primary_workers/orders/qr_planner.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/worker_passes.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::orders {

struct OrderAutomationSettings {
    bool autoApproveQrOrders = false;
    bool autoApproveMarketplaceOrders = false;

    // The two switches; both off for no value or one that is not exactly the two booleans (an object of the
    // two members, or an array of two booleans in member order).
    static OrderAutomationSettings read(const std::optional<boost::json::value>& value);
};

inline constexpr uint64_t ORDERS_READ_LIMIT = 10000;

class OrdersWorker final : public OrdersPasses {
public:
    explicit OrdersWorker(WorkerContext context) : context_(std::move(context)) {}

    boost::asio::awaitable<PassResult> auto_accept_cycle() override;

    // The passes, each on the open day; a failed read before the first order fails the pass.
    boost::asio::awaitable<PassResult> take_qr_orders(const store::OpenBusinessDay& day);
    boost::asio::awaitable<PassResult> take_marketplace_orders(const store::OpenBusinessDay& day);
    // Whether either pass would look at an order now (the day aside): a cycle with none reads no day.
    boost::asio::awaitable<std::expected<bool, dorvikdb::DbError>> has_waiting_qr_orders();
    boost::asio::awaitable<std::expected<bool, dorvikdb::DbError>> has_pending_marketplace_orders();
    // Writes the queued compensation events; what fails stays queued and sets the retry.
    boost::asio::awaitable<void> compensate_qr_race();

    const WorkerContext& context() const { return context_; }
    std::vector<std::pair<std::string, boost::json::value>> pending_compensations;
    TextSet handled_qr_orders;
    TextSet handled_marketplace_orders;
    std::map<std::string, std::pair<std::string, std::string>, std::less<>> qr_failure_memo;  // revision, text
    std::map<std::string, MarketplaceTotalError, std::less<>> marketplace_failure_memo;

private:
    struct QrCatalog;
    struct MarketplacePass;
    // The snapshot's check events by their text `aggregateId`, in snapshot order.
    using CheckGroups = std::unordered_map<std::string_view, std::vector<const boost::json::value*>>;

    // Where an order stands with its check: open to take it, not opened yet (the order waits), or never taken
    // here (no check named, an order older than the day, a closed check or one of another day).
    enum class QrOrderCheck { Open, NotOpenYet, Never };

    boost::asio::awaitable<std::expected<store::Docs, dorvikdb::DbError>> waiting_qr_orders();
    static QrOrderCheck qr_order_check(const boost::json::value& order, const store::OpenBusinessDay& day,
                                       const CheckGroups& checks);
    // An order whose check qr_order_check found open.
    boost::asio::awaitable<void> take_qr_order(const boost::json::value& order, const store::OpenBusinessDay& day,
                                               const QrCatalog& catalog);
    // True when the refusal is logged (not the one already logged for this revision).
    bool note_qr_refusal(const std::string& order_id, const boost::json::value& order, std::string text);
    boost::asio::awaitable<void> approve_qr_order(const std::string& order_id, const std::string& check_id,
                                                  const std::string& day_id, const std::vector<QrPlannedLine>& lines,
                                                  const std::string& intake_time);
    void queue_compensation(const std::string& order_id, const std::string& check_id, const std::string& day_id,
                            const std::vector<QrPlannedLine>& lines);

    boost::asio::awaitable<std::expected<const std::vector<MarketplaceOrderPlan>*, dorvikdb::DbError>>
    marketplace_plans();
    boost::asio::awaitable<void> accept_marketplace_order(MarketplacePass& pass, const MarketplaceOrderPlan& plan,
                                                          bool already_opened);
    // False when the order stops here (logged where the refusal says).
    bool passes_marketplace_check(const MarketplaceOrderPlan& plan, std::optional<MarketplaceTotalError> refusal);

    WorkerContext context_;
    store::KeptOpenDay open_day_;
    // The orders' stamp when the last read found none waiting: none wait until an order is written.
    std::optional<std::vector<uint64_t>> quiet_orders_;
    // The marketplace events' snapshot last planned and its plans: planned again only once it changes.
    CheckEventsSnapshot planned_events_;
    std::vector<MarketplaceOrderPlan> plans_;
};

}  // namespace tezgaro::primary_workers::orders
