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
#include "primary_workers/store/writes.hpp"
#include "printer/port.hpp"

#include <common/log.hpp>
#include <common/try.hpp>

#include <boost/json/object.hpp>

#include <fmt/format.h>

#include <algorithm>
#include <set>

namespace tezgaro::primary_workers::kitchen {

namespace json = boost::json;

namespace {

constexpr std::string_view PAYMENT_INTENTS = "menu_payment_intents";
constexpr std::string_view APPROVED = "APPROVED";
constexpr std::string_view BILL_MISSION = "Adisyon";
constexpr std::string_view PRINTED_PREFIX = "receipt-print:";
constexpr int PRINT_STATUS_PRINTED = 1;

json::value approved_intents_selector() { return json::object{{"db_name", PAYMENT_INTENTS}, {"status", APPROVED}}; }

// The record that an intent's receipt came out: a print of the day, by which the next run knows it printed.
json::value printed_record(const std::string& id, const ApprovedIntent& intent, const SavedPrinter& printer,
                           std::string_view connection) {
    json::object doc{{"_id", id},
                     {"db_name", "prints"},
                     {"type", "Receipt"},
                     {"status", PRINT_STATUS_PRINTED},
                     {"connection", connection},
                     {"paymentIntentId", intent.intent_id},
                     {"checkId", intent.check_id}};
    json::object entry{{"name", printer.name}};
    if (printer.device_port) entry["device_port"] = *printer.device_port;
    doc["printer"] = std::move(entry);
    return doc;
}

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
// listing of all history would, once full, hide every new intent whose id sorts after the old ones. Those of the
// open day whose receipt no run has printed are left new, and printed now: a stop between an approval and its
// receipt loses no receipt.
boost::asio::awaitable<PassResult> ReceiptWorker::approved_payment_intents() {
    CO_TRY_ASSIGN(ids, co_await store::ids_with_status(context_, PAYMENT_INTENTS, APPROVED));
    CO_TRY_ASSIGN(unprinted, co_await unprinted_intents_of_open_day());
    for (auto& id : ids)
        if (!unprinted.contains(id)) known_intents_.insert(std::move(id));
    baseline_ready_ = true;
    if (!unprinted.empty()) CO_TRY(co_await print_new_receipts());
    co_return PassResult();
}

boost::asio::awaitable<std::expected<KnownIds, dorvikdb::DbError>> ReceiptWorker::unprinted_intents_of_open_day() {
    CO_TRY_ASSIGN(day, co_await store::open_business_day_id(context_));
    if (!day) co_return KnownIds();
    CO_TRY_ASSIGN(snapshot, co_await store::refresh_check_event_cache(context_));
    std::set<std::string, std::less<>> checks;
    for (const json::value* event : snapshot->docs())
        if (text_member(*event, "businessDayId") == *day)
            if (const auto check = text_member(*event, "aggregateId")) checks.emplace(*check);
    if (checks.empty()) co_return KnownIds();
    CO_TRY_ASSIGN(intents, co_await store::find_of_checks(context_, approved_intents_selector(), checks));
    KnownIds unprinted;
    std::vector<std::string> records;
    for (const auto& intent : intents) {
        if (const auto id = text_member(intent, "_id"); id && text_member(intent, "status") == APPROVED) {
            unprinted.emplace(*id);
            records.push_back(fmt::format("{}{}", PRINTED_PREFIX, *id));
        }
    }
    CO_TRY_ASSIGN(printed, co_await store::docs_of_ids(context_, std::move(records)));
    for (const auto& record : printed)
        if (const auto id = text_member(record, "paymentIntentId")) unprinted.erase(std::string(*id));
    co_return unprinted;
}

boost::asio::awaitable<PassResult> ReceiptWorker::print_pass() {
    retry_due = false;
    CO_TRY(co_await print_new_receipts());
    co_return PassResult();
}

boost::asio::awaitable<std::expected<std::vector<ApprovedIntent>, dorvikdb::DbError>> ReceiptWorker::new_intents() {
    static constexpr std::string_view INTENTS[] = {PAYMENT_INTENTS};
    // Taken before the reads: an intent written meanwhile moves it, and the next pass reads again.
    CO_TRY_ASSIGN(stamp, co_await store::db_name_stamp(context_, INTENTS));
    if (quiet_intents_ == stamp) co_return std::vector<ApprovedIntent>();
    quiet_intents_.reset();
    CO_TRY_ASSIGN(approved, co_await store::ids_with_status(context_, PAYMENT_INTENTS, APPROVED));
    std::erase_if(approved, [&](const std::string& id) { return known_intents_.contains(id); });
    // Only the new ones are read whole.
    CO_TRY_ASSIGN(docs, co_await store::docs_of_ids(context_, std::move(approved)));
    std::vector<ApprovedIntent> intents;
    for (const auto& doc : docs)
        if (auto intent = new_approved_intent(doc, known_intents_)) intents.push_back(std::move(*intent));
    // Nothing new depends only on the intents' documents and the known ones, which only this pass adds to.
    if (intents.empty()) quiet_intents_ = std::move(stamp);
    co_return intents;
}

boost::asio::awaitable<std::expected<size_t, dorvikdb::DbError>> ReceiptWorker::print_receipts(
    const std::vector<ApprovedIntent>& intents, const SavedPrinter& chosen, const PrinterAddress& target,
    const std::vector<std::string>& extra) {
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
        auto sent = co_await printer_->send(target.host, target.port,
                                            std::vector<uint8_t>(payload.begin(), payload.end()), extra);
        if (!sent) {
            common::log_line(common::LogLevel::warn, RECEIPT_TAG,
                             fmt::format("QR ödeme fişi basılamadı ({}): {}", intent.intent_id, sent.error().detail));
            retry_due = true;  // tried again on the retry tick, not only on the next change
            continue;
        }
        known_intents_.insert(intent.intent_id);
        ++printed;
        const std::string record_id = fmt::format("{}{}", PRINTED_PREFIX, intent.intent_id);
        auto recorded = co_await store::put_doc_gated(
            context_, record_id,
            printed_record(record_id, intent, chosen, fmt::format("{}:{}", target.host, target.port)));
        if (!recorded)
            common::log_line(common::LogLevel::warn, RECEIPT_TAG,
                             fmt::format("Basılan fiş kaydedilemedi ({}): {}", record_id, recorded.error().message()));
    }
    co_return printed;
}

boost::asio::awaitable<std::expected<size_t, dorvikdb::DbError>> ReceiptWorker::print_new_receipts() {
    if (!baseline_ready_) {
        CO_TRY(co_await approved_payment_intents());
        co_return size_t{0};
    }
    CO_TRY_ASSIGN(intents, co_await new_intents());
    if (intents.empty()) co_return size_t{0};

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

    co_return co_await print_receipts(intents, chosen, *target, extra);
}

}  // namespace tezgaro::primary_workers::kitchen
