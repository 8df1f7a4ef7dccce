// The Kitchen worker: turns the lines that registers and the QR menu put on the open day's checks into kitchen
// tickets, one per printer, prints each ticket's slip once (again only when staff ask for a resend) and records
// the outcome as a kitchen event. Between cycles it keeps in memory only the keys it has ticketed, the dispatch
// attempts it has made, the check events as last grouped and the stored tickets and events as last decoded; the
// stored tickets and events keep a restart from doing anything twice.
#pragma once

#include "primary_workers/kitchen/worker/check_groups.hpp"
#include "primary_workers/kitchen/worker/decoded_docs.hpp"
#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/documents.hpp"
#include "primary_workers/kitchen/line_readers.hpp"
#include "primary_workers/kitchen/worker/stamped_read.hpp"
#include "primary_workers/kitchen/worker_support.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/worker_passes.hpp"

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace tezgaro::printer {
class PrinterPort;
}

namespace tezgaro::primary_workers::kitchen {

inline constexpr std::string_view KITCHEN_TAG = "[PrimaryWorkers::Kitchen]";
inline constexpr uint64_t KITCHEN_QUERY_LIMIT = 10000;

// The stored tickets of one ticket key.
struct ExistingTicketGroup {
    std::set<std::string, std::less<>> ids;
    std::set<std::string, std::less<>> line_ids;  // every line its tickets print
};
using TicketGroups = std::map<std::string, ExistingTicketGroup, std::less<>>;

// What a ticket says besides its items.
struct TicketData {
    std::string check_id;
    std::string table_name;
    std::string source;  // "POS" or "QR"
    std::string owner;
    std::optional<std::string> order_id;
    std::optional<std::string> participant_id;
    std::optional<std::string> note;
    std::optional<std::string> terminal_id;
};

struct DispatchEntry {
    KitchenTicketDoc ticket;
    uint32_t attempt = 1;
};

using DispatchedAttempts = std::map<std::string, uint32_t, std::less<>>;

// The automatic printing of order slips as the settings say it: an entry that does not read says nothing, and
// nothing is dispatched on it.
enum class PrintOrders : uint8_t { off, on, unreadable };

class KitchenWorker final : public KitchenPasses {
public:
    KitchenWorker(WorkerContext context, std::shared_ptr<printer::PrinterPort> printer, LocalTime local_time);
    // A lane still sending ends after its current slip.
    ~KitchenWorker() override;

    boost::asio::awaitable<PassResult> plan_cycle() override;
    // The open day and the check events, whose reads take in the changes since the last cycle for every cache
    // of the set; the cycle reads them again, at the cost of an unchanged update sequence when nothing moved.
    boost::asio::awaitable<void> ready_cycle() override;

    boost::asio::awaitable<std::expected<PlanningCatalog, dorvikdb::DbError>> load_catalog();
    // Writes the key's tickets, one per printer group, of the lines no stored ticket of the key prints: a line
    // that came after its order's ticket goes on a follow-up ticket of its own. Answers those written now (not
    // those found stored). `seen` is the number of the order's line events the key is handled for (the lines
    // given, when absent).
    boost::asio::awaitable<std::vector<KitchenTicketDoc>> write_ticket(const TicketData& data, std::string_view key,
                                                                       std::span<const KitchenLine> lines,
                                                                       const PlanningCatalog& catalog,
                                                                       const TicketGroups& groups,
                                                                       std::optional<size_t> seen = std::nullopt);
    boost::asio::awaitable<void> write_dispatch_event(std::optional<uint32_t> attempt, const std::string& ticket_id,
                                                      const std::string& check_id, std::string_view status,
                                                      std::optional<std::string> detail);
    // Whether order slips are printed; a store that does not answer is the cycle's error.
    boost::asio::awaitable<std::expected<PrintOrders, dorvikdb::DbError>> prints_orders();
    // Hands each entry to the lane of the printer it prints on and returns without waiting for any send: each
    // lane sends its slips one after another, beside the others, on the executor of the caller, and records each
    // outcome as its kitchen event. An entry counts as dispatched in this run from the moment it is handed over.
    boost::asio::awaitable<void> dispatch_queue(const std::vector<DispatchEntry>& queue,
                                                const std::vector<SavedPrinter>& printers, bool print_orders);

    // The keys whose tickets are all stored, with the number of the order's line events they were planned from:
    // a key is planned again once more of its lines have come.
    std::map<std::string, size_t, std::less<>> handled_keys;
    DispatchedAttempts dispatched_attempts;

    struct Lanes;  // the printers' lanes of the run (dispatch.cpp)

private:
    struct Cycle;
    struct Candidates;
    // A cycle in three steps: its reads, the orders that want a ticket, and the writes and dispatch.
    boost::asio::awaitable<std::expected<std::optional<Cycle>, dorvikdb::DbError>> read_cycle();
    boost::asio::awaitable<std::expected<Candidates, dorvikdb::DbError>> find_candidates(const Cycle& cycle);
    boost::asio::awaitable<PassResult> dispatch_cycle(const Cycle& cycle, const Candidates& candidates,
                                                      std::vector<DispatchEntry> queue,
                                                      std::vector<DispatchEntry> failed);
    // The catalogue, always kept (a store that does not answer is an error); `printers_readable` is false when
    // the "Printers" entry does not read.
    boost::asio::awaitable<std::expected<std::pair<PlanningCatalog, bool>, dorvikdb::DbError>> read_catalog();
    boost::asio::awaitable<std::expected<std::pair<PrintOrders, bool>, dorvikdb::DbError>> read_print_orders();
    boost::asio::awaitable<std::vector<KitchenTicketDoc>> build_pos_ticket(const Cycle& cycle,
                                                                           const std::string& check_id,
                                                                           const std::string& order_id, size_t seen,
                                                                           const PlanningCatalog& catalog);
    boost::asio::awaitable<std::vector<KitchenTicketDoc>> build_qr_ticket(const Cycle& cycle,
                                                                          const std::string& check_id,
                                                                          const boost::json::value& order,
                                                                          const PlanningCatalog& catalog);
    void follow_stored_tickets(std::span<const KitchenTicketDoc> tickets);
    WorkerContext context_;
    std::shared_ptr<printer::PrinterPort> printer_;
    LocalTime local_time_;
    store::KeptOpenDay open_day_;
    CheckEventGroups check_groups_;
    DecodedDocs<KitchenTicketDoc> stored_tickets_{decode_kitchen_ticket};
    DecodedDocs<KitchenEventDoc> stored_events_{decode_kitchen_event};
    TicketGroups ticket_groups_;  // of stored_tickets_, as last refreshed
    StampedRead<PlanningCatalog> catalog_;
    StampedRead<PrintOrders> print_orders_;
    // The saved printers the last dispatching cycle read: a change of them is a corrected entry, on which the
    // open day's failed tickets are sent once more.
    std::optional<std::vector<SavedPrinter>> seen_printers_;
    DispatchedAttempts retried_on_printers_;  // ticket id -> the failed attempt sent again after such a change
    LoggedOnce settings_log_;
    std::shared_ptr<Lanes> lanes_;  // shared with the running lane tasks
};

// Writes one dispatch outcome of a ticket as its kitchen event; a failed write is logged.
boost::asio::awaitable<void> write_kitchen_event(const WorkerContext& context, std::optional<uint32_t> attempt,
                                                 const std::string& ticket_id, const std::string& check_id,
                                                 std::string_view status, std::optional<std::string> detail);

// The ticket key of a stored ticket's id: without "kitchen-ticket:" and anything from the first "@".
std::string ticket_group_key(std::string_view ticket_id);

// The stored tickets of open-day checks whose events ask for an attempt not yet handed to dispatch in this run.
std::vector<DispatchEntry> due_tickets(std::span<const KitchenTicketDoc> tickets,
                                       std::span<const KitchenEventDoc> events, const CheckIds& open_day_checks,
                                       const DispatchedAttempts& dispatched);
// The stored tickets of open-day checks whose last attempt failed with no resend asked, each with the attempt
// after it, but for those whose failed attempt `retried` holds already (or a later one was handed to dispatch).
std::vector<DispatchEntry> failed_tickets(std::span<const KitchenTicketDoc> tickets,
                                          std::span<const KitchenEventDoc> events, const CheckIds& open_day_checks,
                                          const DispatchedAttempts& dispatched, const DispatchedAttempts& retried);

}  // namespace tezgaro::primary_workers::kitchen
