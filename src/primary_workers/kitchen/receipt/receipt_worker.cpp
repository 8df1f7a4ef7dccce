#include "primary_workers/kitchen/receipt/receipt_worker.hpp"

#include "primary_workers/kitchen/document_readers.hpp"
#include "primary_workers/kitchen/json_members.hpp"
#include "primary_workers/kitchen/print/layout.hpp"
#include "primary_workers/kitchen/printer_address.hpp"
#include "primary_workers/kitchen/print/receipt_lines.hpp"
#include "primary_workers/kitchen/print/receipt_text.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/store/settings.hpp"
#include "printer/port.hpp"

#include <common/log.hpp>
#include <common/try.hpp>

#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <algorithm>

namespace tezgaro::primary_workers::kitchen {

namespace json = boost::json;

namespace {

constexpr std::string_view PAYMENT_INTENTS = "menu_payment_intents";
constexpr std::string_view APPROVED = "APPROVED";
constexpr std::string_view BILL_MISSION = "Adisyon";

}  // namespace

std::vector<const json::value*> events_of_check(std::span<const json::value* const> events, std::string_view check_id) {
    std::vector<const json::value*> found;
    for (const json::value* event : events)
        if (text_member(*event, "aggregateId") == check_id) found.push_back(event);
    return found;
}

ReceiptWorker::ReceiptWorker(WorkerContext context, std::shared_ptr<printer::PrinterPort> printer, LocalTime local_time)
    : context_(std::move(context)), printer_(std::move(printer)), local_time_(std::move(local_time)) {}

// The approved intents are taken from the index of `db_name`, which keeps each intent's status: a capped
// listing of all history would, once full, hide every new intent whose id sorts after the old ones.
boost::asio::awaitable<PassResult> ReceiptWorker::approved_payment_intents() {
    CO_TRY_ASSIGN(ids, co_await store::ids_with_status(context_, PAYMENT_INTENTS, APPROVED));
    for (auto& id : ids) known_intents_.insert(std::move(id));
    baseline_ready_ = true;
    co_return PassResult();
}

boost::asio::awaitable<PassResult> ReceiptWorker::print_pass() {
    retry_due = false;
    CO_TRY(co_await print_new_receipts());
    co_return PassResult();
}

boost::asio::awaitable<std::expected<size_t, dorvikdb::DbError>> ReceiptWorker::print_new_receipts() {
    if (!baseline_ready_) {
        CO_TRY(co_await approved_payment_intents());
        co_return size_t{0};
    }
    static constexpr std::string_view INTENTS[] = {PAYMENT_INTENTS};
    // Taken before the reads: an intent written meanwhile moves it, and the next pass reads again.
    CO_TRY_ASSIGN(stamp, co_await store::db_name_stamp(context_, INTENTS));
    if (quiet_intents_ == stamp) co_return size_t{0};
    quiet_intents_.reset();
    CO_TRY_ASSIGN(approved, co_await store::ids_with_status(context_, PAYMENT_INTENTS, APPROVED));
    std::erase_if(approved, [&](const std::string& id) { return known_intents_.contains(id); });
    // Only the new ones are read whole.
    CO_TRY_ASSIGN(docs, co_await store::docs_of_ids(context_, std::move(approved)));
    std::vector<ApprovedIntent> intents;
    for (const auto& doc : docs)
        if (auto intent = new_approved_intent(doc, known_intents_)) intents.push_back(std::move(*intent));
    // Nothing new depends only on the intents' documents and the known ones, which only this pass adds to.
    if (intents.empty()) {
        quiet_intents_ = std::move(stamp);
        co_return size_t{0};
    }

    const auto mark_all_known = [&] {
        for (const auto& intent : intents) known_intents_.insert(intent.intent_id);
        return size_t{0};
    };
    // A store that does not answer fails the pass and settings that do not read hold the intents: either way
    // they stay new and are printed once the settings read.
    CO_TRY_ASSIGN(automation, co_await read_setting_entry(context_, "PrintAutomation", read_print_automation));
    if (automation.present && !automation.read) {
        settings_log_.warn(RECEIPT_TAG,
                           fmt::format("Yazdırma ayarı okunamadı (PrintAutomation): {}", automation.read.error()));
        retry_due = true;
        co_return size_t{0};
    }
    if (!automation.present || !automation.read->autoPrintPayments) co_return mark_all_known();
    CO_TRY_ASSIGN(entry, co_await read_setting_entry(context_, "Printers", read_usable_printers));
    if (entry.present && !entry.read) {
        settings_log_.warn(RECEIPT_TAG, fmt::format("Yazıcı ayarı okunamadı (Printers): {}", entry.read.error()));
        retry_due = true;
        co_return size_t{0};
    }
    if (!entry.present || entry.read->printers.empty()) co_return mark_all_known();
    for (auto& problem : entry.read->problems) settings_log_.warn(RECEIPT_TAG, std::move(problem));
    const std::vector<SavedPrinter>& printers = entry.read->printers;
    // The first bill printer, else the first saved: an order printer saved first does not take the receipts.
    const auto bill = std::ranges::find(printers, std::optional<std::string>(BILL_MISSION), &SavedPrinter::mission);
    const auto& chosen = bill != printers.end() ? *bill : printers.front();
    const auto target = parse_printer_address(chosen.device_port.value_or(""));
    if (!target) co_return size_t{0};  // stays new: a corrected address prints it
    const std::vector<std::string> extra = printer_targets(printers);

    CO_TRY_ASSIGN(snapshot, co_await store::refresh_check_event_cache(context_));
    CO_TRY_ASSIGN(tables, co_await store::find_by_db_name(context_, "tables", PAYMENT_INTENT_LIMIT));
    const TableNames table_names = map_ids_to_names(tables);

    size_t printed = 0;
    for (const auto& intent : intents) {
        std::vector<json::value> events;
        for (const json::value* event : events_of_check(snapshot->docs(), intent.check_id)) events.push_back(*event);
        const auto receipt = receipt_lines(events, table_names);
        if (!receipt) continue;
        const std::string payload = printer_payload(render_payment_receipt(*receipt, "TL", local_time_()));
        auto sent = co_await printer_->send(target->host, target->port,
                                            std::vector<uint8_t>(payload.begin(), payload.end()), extra);
        if (!sent) {
            common::log_line(common::LogLevel::warn, RECEIPT_TAG,
                             fmt::format("QR ödeme fişi basılamadı ({}): {}", intent.intent_id, sent.error().detail));
            continue;
        }
        known_intents_.insert(intent.intent_id);
        ++printed;
    }
    co_return printed;
}

}  // namespace tezgaro::primary_workers::kitchen
