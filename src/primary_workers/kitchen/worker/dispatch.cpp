// Dispatch: which stored tickets are due, and sending each due or new ticket's slip to its printer with the
// outcome recorded as a kitchen event.
#include "primary_workers/kitchen/dispatch_state.hpp"
#include "primary_workers/kitchen/worker/kitchen_worker.hpp"
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/printer_address.hpp"
#include "primary_workers/kitchen/print/slip_text.hpp"
#include "printer/port.hpp"

#include <common/log.hpp>
#include <common/try.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <exception>

#include <algorithm>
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

// The queue split by the address each entry prints on, each lane in queue order; entries that print nothing
// share one lane.
std::vector<std::vector<const DispatchEntry*>> printer_lanes(const std::vector<DispatchEntry>& queue,
                                                             const std::vector<SavedPrinter>& printers,
                                                             bool print_orders) {
    std::vector<std::string> addresses;
    std::vector<std::vector<const DispatchEntry*>> lanes;
    for (const auto& entry : queue) {
        std::string address;
        if (!printers.empty() && print_orders) address = chosen_printer(entry.ticket, printers).device_port.value_or("");
        const auto at = std::ranges::find(addresses, address);
        const auto lane = static_cast<size_t>(at - addresses.begin());
        if (at == addresses.end()) {
            addresses.push_back(std::move(address));
            lanes.emplace_back();
        }
        lanes[lane].push_back(&entry);
    }
    return lanes;
}

}  // namespace

std::vector<DispatchEntry> due_tickets(std::span<const KitchenTicketDoc> tickets,
                                       std::span<const KitchenEventDoc> events, const CheckIds& open_day_checks,
                                       const DispatchedAttempts& dispatched) {
    // Each ticket's events in snapshot order, gathered once without a list per ticket: a day holds thousands.
    std::vector<std::pair<std::string_view, const KitchenEventDoc*>> by_ticket;
    by_ticket.reserve(events.size());
    for (const auto& event : events) by_ticket.emplace_back(event.ticketId, &event);
    std::ranges::stable_sort(by_ticket, std::less<>(), &std::pair<std::string_view, const KitchenEventDoc*>::first);
    std::vector<const KitchenEventDoc*> own;
    std::vector<DispatchEntry> due;
    for (const auto& ticket : tickets) {
        if (!open_day_checks.contains(ticket.checkId)) continue;
        const auto [first, last] =
            std::ranges::equal_range(by_ticket, std::string_view(ticket._id), std::less<>(),
                                     &std::pair<std::string_view, const KitchenEventDoc*>::first);
        own.clear();
        for (auto at = first; at != last; ++at) own.push_back(at->second);
        const DispatchState state = dispatch_state(own);
        const auto* pending = std::get_if<PendingDispatch>(&state);
        if (pending == nullptr) continue;
        const auto recorded = dispatched.find(ticket._id);
        if ((recorded == dispatched.end() ? 0 : recorded->second) < pending->attempt)
            due.push_back({ticket, pending->attempt});
    }
    return due;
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

boost::asio::awaitable<void> KitchenWorker::dispatch_queue(const std::vector<DispatchEntry>& queue,
                                                           const std::vector<SavedPrinter>& printers,
                                                           bool print_orders) {
    // One lane per printer address, in queue order within it. The lanes run side by side, so a printer that
    // does not answer holds up only its own slips; they share a strand, as the worker's state is not shared.
    std::vector<DispatchLane> lanes = printer_lanes(queue, printers, print_orders);
    if (lanes.empty()) co_return;
    if (lanes.size() == 1) {
        for (const DispatchEntry* entry : lanes.front()) co_await dispatch_ticket(*entry, printers, print_orders);
        co_return;
    }
    auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
    using Spawned = decltype(boost::asio::co_spawn(strand, dispatch_lane({}, printers, print_orders),
                                                   boost::asio::deferred));
    std::vector<Spawned> spawned;
    for (auto& lane : lanes)
        spawned.push_back(
            boost::asio::co_spawn(strand, dispatch_lane(std::move(lane), printers, print_orders), boost::asio::deferred));
    auto [order, failures] = co_await boost::asio::experimental::make_parallel_group(std::move(spawned))
                                 .async_wait(boost::asio::experimental::wait_for_all(), boost::asio::use_awaitable);
    for (const auto& failure : failures)
        if (failure) std::rethrow_exception(failure);
}

boost::asio::awaitable<void> KitchenWorker::dispatch_lane(DispatchLane lane, const std::vector<SavedPrinter>& printers,
                                                          bool print_orders) {
    for (const DispatchEntry* entry : lane) co_await dispatch_ticket(*entry, printers, print_orders);
}

boost::asio::awaitable<void> KitchenWorker::dispatch_ticket(const DispatchEntry& entry,
                                                            const std::vector<SavedPrinter>& printers,
                                                            bool print_orders) {
    const KitchenTicketDoc& ticket = entry.ticket;
    dispatched_attempts.insert_or_assign(ticket._id, entry.attempt);
    if (printers.empty() || !print_orders) {
        co_await write_dispatch_event(std::nullopt, ticket._id, ticket.checkId, STATUS_DISPATCHED, std::nullopt);
        co_return;
    }
    const auto address = parse_printer_address(chosen_printer(ticket, printers).device_port.value_or(""));
    if (!address) {
        co_await write_dispatch_event(entry.attempt, ticket._id, ticket.checkId, STATUS_DISPATCH_FAILED,
                                      std::string(BAD_ADDRESS_DETAIL));
        co_return;
    }
    const std::string payload = printer_payload(render_kitchen_slip(ticket, local_time_()));
    auto sent = co_await printer_->send(
        address->host, address->port, std::vector<uint8_t>(payload.begin(), payload.end()), printer_targets(printers));
    if (sent) {
        co_await write_dispatch_event(std::nullopt, ticket._id, ticket.checkId, STATUS_DISPATCHED, std::nullopt);
        co_return;
    }
    const std::string& message = sent.error().detail;
    common::log_line(common::LogLevel::warn, KITCHEN_TAG,
                     fmt::format("Sipariş fişi basılamadı ({}): {}", ticket._id, message));
    co_await write_dispatch_event(entry.attempt, ticket._id, ticket.checkId, STATUS_DISPATCH_FAILED,
                                  take_chars(message, FAILURE_DETAIL_CHARS));
}

}  // namespace tezgaro::primary_workers::kitchen
