// Dispatch: which stored tickets are due, and sending each due or new ticket's slip to its printer with the
// outcome recorded as a kitchen event. Each printer has a lane of its own that outlives the cycle which fed
// it, so a printer that does not answer holds up only its own slips, never a later cycle.
#include "primary_workers/kitchen/dispatch_state.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/printer_address.hpp"
#include "primary_workers/kitchen/print/slip_text.hpp"
#include "printer/port.hpp"

#include <common/log.hpp>
#include <common/try.hpp>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/this_coro.hpp>

#include <fmt/format.h>

#include <exception>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

namespace {

constexpr size_t FAILURE_DETAIL_CHARS = 200;
constexpr std::string_view BAD_ADDRESS_DETAIL = "yazıcı adresi geçersiz";
constexpr std::string_view SETTINGS_NAME[] = {"settings"};

const SavedPrinter& chosen_printer(const KitchenTicketDoc& ticket, const std::vector<SavedPrinter>& printers) {
    if (ticket.printer) {
        const auto named = std::ranges::find(printers, *ticket.printer, &SavedPrinter::name);
        if (named != printers.end()) return *named;
    }
    return printers.front();
}

// The lane an entry goes to: the address it prints on; entries that print nothing share the empty one.
std::string lane_key(const DispatchEntry& entry, const std::vector<SavedPrinter>& printers, bool print_orders) {
    if (printers.empty() || !print_orders) return {};
    return chosen_printer(entry.ticket, printers).device_port.value_or("");
}

}  // namespace

namespace {

// Each stored ticket of an open-day check with the dispatch state of its events, in the order of the stored
// tickets; tickets of other checks are never looked at.
template <typename Visit>
void visit_open_day_tickets(std::span<const KitchenTicketDoc> tickets, std::span<const KitchenEventDoc> events,
                            const CheckIds& open_day_checks, Visit visit) {
    // Each ticket's events in snapshot order, gathered once without a list per ticket: a day holds thousands.
    using ByTicket = std::pair<std::string_view, const KitchenEventDoc*>;
    std::vector<ByTicket> by_ticket;
    by_ticket.reserve(events.size());
    for (const auto& event : events) by_ticket.emplace_back(event.ticketId, &event);
    std::ranges::stable_sort(by_ticket, std::less<>(), &ByTicket::first);
    std::vector<const KitchenEventDoc*> own;
    for (const auto& ticket : tickets) {
        if (!open_day_checks.contains(ticket.checkId)) continue;
        const auto [first, last] =
            std::ranges::equal_range(by_ticket, std::string_view(ticket._id), std::less<>(), &ByTicket::first);
        own.clear();
        for (auto at = first; at != last; ++at) own.push_back(at->second);
        visit(ticket, dispatch_state(own));
    }
}

uint32_t recorded_attempt(const DispatchedAttempts& attempts, const std::string& ticket_id) {
    const auto recorded = attempts.find(ticket_id);
    return recorded == attempts.end() ? 0 : recorded->second;
}

}  // namespace

std::vector<DispatchEntry> due_tickets(std::span<const KitchenTicketDoc> tickets,
                                       std::span<const KitchenEventDoc> events, const CheckIds& open_day_checks,
                                       const DispatchedAttempts& dispatched) {
    std::vector<DispatchEntry> due;
    visit_open_day_tickets(tickets, events, open_day_checks,
                           [&](const KitchenTicketDoc& ticket, const DispatchState& state) {
                               const auto* pending = std::get_if<PendingDispatch>(&state);
                               if (pending != nullptr && recorded_attempt(dispatched, ticket._id) < pending->attempt)
                                   due.push_back({ticket, pending->attempt});
                           });
    return due;
}

std::vector<DispatchEntry> failed_tickets(std::span<const KitchenTicketDoc> tickets,
                                          std::span<const KitchenEventDoc> events, const CheckIds& open_day_checks,
                                          const DispatchedAttempts& dispatched, const DispatchedAttempts& retried) {
    std::vector<DispatchEntry> failed;
    visit_open_day_tickets(tickets, events, open_day_checks,
                           [&](const KitchenTicketDoc& ticket, const DispatchState& state) {
                               const auto* last = std::get_if<FailedDispatch>(&state);
                               if (last == nullptr || recorded_attempt(retried, ticket._id) >= last->attempt) return;
                               if (recorded_attempt(dispatched, ticket._id) <= last->attempt)
                                   failed.push_back({ticket, last->attempt + 1});
                           });
    return failed;
}

boost::asio::awaitable<std::expected<std::pair<PrintOrders, bool>, dorvikdb::DbError>>
KitchenWorker::read_print_orders() {
    CO_TRY_ASSIGN(entry, co_await read_setting_entry(context_, "PrintAutomation", read_print_automation));
    if (!entry.present) co_return std::pair(PrintOrders::off, true);
    if (!entry.read) {
        settings_log_.warn(KITCHEN_TAG,
                           fmt::format("Yazdırma ayarı okunamadı (PrintAutomation): {}", entry.read.error()));
        co_return std::pair(PrintOrders::unreadable, true);
    }
    co_return std::pair(entry.read->autoPrintOrders ? PrintOrders::on : PrintOrders::off, true);
}

boost::asio::awaitable<std::expected<PrintOrders, dorvikdb::DbError>> KitchenWorker::prints_orders() {
    // Kept until a settings document is written.
    CO_TRY_ASSIGN(kept, co_await print_orders_.get(context_, SETTINGS_NAME, [this] { return read_print_orders(); }));
    co_return *kept;
}

// A slip handed to its lane, with the printers of the cycle that handed it over.
struct LaneJob {
    DispatchEntry entry;
    std::shared_ptr<const std::vector<SavedPrinter>> printers;
    bool print_orders = false;
};

// The printers' lanes of one run. A lane task holds them, not the worker, so that it may end its current
// slip after the worker is gone; everything here is touched on the worker's executor only.
struct KitchenWorker::Lanes {
    WorkerContext context;
    std::shared_ptr<printer::PrinterPort> printer;
    LocalTime local_time;
    // The slips of each running lane not yet sent; a lane runs while its key is here.
    std::map<std::string, std::deque<LaneJob>, std::less<>> waiting;
    // Each running lane's stop: the worker's end cancels what a lane awaits, so that no send outlives the set.
    std::map<std::string, std::shared_ptr<boost::asio::cancellation_signal>, std::less<>> stops;
    bool stopped = false;  // the worker is gone: no lane takes another slip
};

namespace {

boost::asio::awaitable<void> dispatch_ticket(KitchenWorker::Lanes& lanes, const LaneJob& job);

boost::asio::awaitable<void> run_lane(std::shared_ptr<KitchenWorker::Lanes> lanes, std::string key) {
    for (;;) {
        const auto lane = lanes->waiting.find(key);
        if (lane == lanes->waiting.end()) co_return;
        if (lanes->stopped || lane->second.empty()) {
            lanes->waiting.erase(lane);
            co_return;
        }
        const LaneJob job = std::move(lane->second.front());
        lane->second.pop_front();
        co_await dispatch_ticket(*lanes, job);
    }
}

boost::asio::awaitable<void> dispatch_ticket(KitchenWorker::Lanes& lanes, const LaneJob& job) {
    const KitchenTicketDoc& ticket = job.entry.ticket;
    const std::vector<SavedPrinter>& printers = *job.printers;
    const auto record = [&](std::optional<uint32_t> attempt, std::string_view status,
                            std::optional<std::string> detail) {
        return write_kitchen_event(lanes.context, attempt, ticket._id, ticket.checkId, status, std::move(detail));
    };
    if (printers.empty() || !job.print_orders) {
        co_await record(std::nullopt, STATUS_DISPATCHED, std::nullopt);
        co_return;
    }
    const auto address = parse_printer_address(chosen_printer(ticket, printers).device_port.value_or(""));
    if (!address) {
        co_await record(job.entry.attempt, STATUS_DISPATCH_FAILED, std::string(BAD_ADDRESS_DETAIL));
        co_return;
    }
    const std::string payload = printer_payload(render_kitchen_slip(ticket, lanes.local_time()));
    auto sent = co_await lanes.printer->send(
        address->host, address->port, std::vector<uint8_t>(payload.begin(), payload.end()), printer_targets(printers));
    if (sent) {
        co_await record(std::nullopt, STATUS_DISPATCHED, std::nullopt);
        co_return;
    }
    const std::string& message = sent.error().detail;
    common::log_line(common::LogLevel::warn, KITCHEN_TAG,
                     fmt::format("Sipariş fişi basılamadı ({}): {}", ticket._id, message));
    co_await record(job.entry.attempt, STATUS_DISPATCH_FAILED, take_chars(message, FAILURE_DETAIL_CHARS));
}

// A lane that ended by an exception loses its slips not yet sent (they count as dispatched in this run, as
// after a failed event write); the next slip for its printer starts the lane anew.
void lane_failed(KitchenWorker::Lanes& lanes, const std::string& key, const std::exception_ptr& failure) {
    lanes.waiting.erase(key);
    if (lanes.stopped) return;  // cancelled with the worker
    std::string what = "?";
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception& e) {
        what = e.what();
    } catch (...) {}
    common::log_line(common::LogLevel::warn, KITCHEN_TAG, fmt::format("Yazıcı sırası durdu ({}): {}", key, what));
}

}  // namespace

KitchenWorker::~KitchenWorker() {
    if (!lanes_) return;
    lanes_->stopped = true;
    // Taken out first: a cancelled lane may end, and drop its own stop, at once.
    const auto stops = std::exchange(lanes_->stops, {});
    for (const auto& [key, stop] : stops) stop->emit(boost::asio::cancellation_type::terminal);
}

boost::asio::awaitable<void> KitchenWorker::dispatch_queue(const std::vector<DispatchEntry>& queue,
                                                           const std::vector<SavedPrinter>& printers,
                                                           bool print_orders) {
    if (!lanes_)
        lanes_ = std::make_shared<Lanes>(Lanes{.context = context_, .printer = printer_, .local_time = local_time_});
    const auto executor = co_await boost::asio::this_coro::executor;
    const auto shared_printers = std::make_shared<const std::vector<SavedPrinter>>(printers);
    for (const auto& entry : queue) {
        dispatched_attempts.insert_or_assign(entry.ticket._id, entry.attempt);
        std::string key = lane_key(entry, printers, print_orders);
        auto [lane, idle] = lanes_->waiting.try_emplace(key);
        lane->second.push_back({.entry = entry, .printers = shared_printers, .print_orders = print_orders});
        if (!idle) continue;
        auto stop = std::make_shared<boost::asio::cancellation_signal>();
        lanes_->stops.insert_or_assign(key, stop);
        boost::asio::co_spawn(executor, run_lane(lanes_, key),
                              boost::asio::bind_cancellation_slot(
                                  stop->slot(), [lanes = lanes_, key, stop](const std::exception_ptr& failure) {
                                      if (const auto mine = lanes->stops.find(key);
                                          mine != lanes->stops.end() && mine->second == stop)
                                          lanes->stops.erase(mine);
                                      if (failure) lane_failed(*lanes, key, failure);
                                  }));
    }
}

}  // namespace tezgaro::primary_workers::kitchen
