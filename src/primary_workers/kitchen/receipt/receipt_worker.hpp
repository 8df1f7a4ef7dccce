// The Receipt worker: prints a payment receipt on the first saved printer for every QR-menu payment intent that
// becomes approved, once. Each printed receipt is recorded as a print of the day; each run starts from a
// baseline of the intents already approved, but for those of the open day without such a record, which it
// prints at once: a restart never prints an old payment again, nor loses one approved while it was down.
#pragma once

#include "primary_workers/kitchen/line_readers.hpp"
#include "primary_workers/kitchen/worker_support.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/worker_passes.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <ctime>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::printer {
class PrinterPort;
}

namespace tezgaro::primary_workers::kitchen {

inline constexpr std::string_view RECEIPT_TAG = "[PrimaryWorkers::Receipt]";
inline constexpr uint64_t PAYMENT_INTENT_LIMIT = 10000;

struct SavedPrinter;
struct PrinterAddress;

class ReceiptWorker final : public ReceiptPasses {
public:
    ReceiptWorker(WorkerContext context, std::shared_ptr<printer::PrinterPort> printer, LocalTime local_time);

    boost::asio::awaitable<PassResult> approved_payment_intents() override;
    boost::asio::awaitable<PassResult> print_pass() override;
    // The pass with the number of receipts printed.
    boost::asio::awaitable<std::expected<size_t, dorvikdb::DbError>> print_new_receipts();

    const KnownIds& known_intents() const { return known_intents_; }
    // The approved intents of the open day's checks whose receipt no run has recorded as printed.
    boost::asio::awaitable<std::expected<KnownIds, dorvikdb::DbError>> unprinted_intents_of_open_day();
    bool baseline_ready() const { return baseline_ready_; }

private:
    // The approved intents no pass knows yet, read whole; none while the intents stand as a quiet pass left them.
    boost::asio::awaitable<std::expected<std::vector<ApprovedIntent>, dorvikdb::DbError>> new_intents();
    // Each intent's receipt printed on `chosen` at `target` and recorded; the number printed. An intent whose
    // receipt did not go out stays new.
    boost::asio::awaitable<std::expected<size_t, dorvikdb::DbError>> print_receipts(
        const std::vector<ApprovedIntent>& intents, const SavedPrinter& chosen, const PrinterAddress& target,
        const std::vector<std::string>& extra);

    WorkerContext context_;
    std::shared_ptr<printer::PrinterPort> printer_;
    LocalTime local_time_;
    KnownIds known_intents_;
    bool baseline_ready_ = false;
    // The payment intents' stamp (store::db_name_stamp) of a pass that found no new approved intent: while it
    // holds, a pass finds none again and lists no approved intent of history.
    std::optional<std::vector<uint64_t>> quiet_intents_;
    LoggedOnce settings_log_;
};

// The events whose `aggregateId` is the check id, in the snapshot's order.
std::vector<const boost::json::value*> events_of_check(std::span<const boost::json::value* const> events,
                                                       std::string_view check_id);

}  // namespace tezgaro::primary_workers::kitchen
