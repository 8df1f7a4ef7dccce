/*
 * Each pass first retries the acknowledgements that failed earlier, then reads the open waiter
 * calls, leaves out those already handled or in flight, labels the rest with their tables and
 * spawns one task per call. A task sends its call to the gateway and writes the acknowledgement
 * into the document if the call was accepted. The bookkeeping kept between passes belongs to the
 * worker object; the task function is static, touches none of it and reports only through its
 * outcome.
 */
#include "primary_workers/band_bridge/band_bridge.hpp"

#include "primary_workers/band_bridge/selection_private.hpp"
#include "primary_workers/store/check_event_cache.hpp"
#include "primary_workers/store/reads.hpp"
#include "primary_workers/store/writes.hpp"

#include <common/log.hpp>
#include <common/text.hpp>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <array>
#include <chrono>

namespace tezgaro::primary_workers::band_bridge {

namespace {

using boost::json::value;

// The log lines, in the order of `Line`.
enum class Line : uint8_t { AckGivenUp, ReadFailed, GatewayFailed, CallRefused, AckFailed, AckConflicts };
constexpr std::array<fmt::string_view, 6> LINES = {
    "Çağrı onayı {} turda yazılamadı, bırakılıyor ({}).",
    "Garson çağrıları okunamadı: {}",
    "Bileklik gateway hatası ({}): {}",
    "Bileklik çağrısı başarısız ({}): {}",
    "Çağrı onayı yazılamadı ({}): {}; sonraki turda yinelenecek.",
    "Çağrı onayı {} denemede de 409 çakışmasıyla yazılamadı ({}); sonraki turda yinelenecek.",
};
// The check hangs on the last enumerator: a value appended to `Line` needs a text above and its
// own name here.
static_assert(LINES.size() == static_cast<size_t>(Line::AckConflicts) + 1);
constexpr std::string_view UNKNOWN_ERROR = "bilinmeyen hata";
constexpr int ACK_ATTEMPTS = 3;
constexpr std::chrono::milliseconds CONFLICT_PAUSE{50};

template <class... Args>
void log(Line line, const Args&... args) {
    // The format is picked at run time, so the compiler cannot match placeholders to arguments;
    // each caller must pass them in the order of its text. The finished line goes out through
    // "{}", so braces inside an error message are not read as placeholders.
    const auto format = LINES[static_cast<size_t>(line)];
    common::log_warn(BAND_BRIDGE_TAG, "{}", fmt::vformat(format, fmt::make_format_args(args...)));
}

bool needs_ack(const value& doc) {
    const auto* obj = doc.if_object();
    if (!obj) return false;
    const auto* status = obj->if_contains("status");
    if (!status || !status->is_string() || status->get_string() != "OPEN") return false;
    const auto* at = obj->if_contains("acknowledgedAt");
    // A missing, non-string or blank `acknowledgedAt` all count as not yet acknowledged, so null
    // and "  " still need the write.
    return !at || !at->is_string() || common::trim(at->get_string()).empty();
}

value open_calls_selector() {
    return boost::json::object{{"db_name", "menu_staff_notifications"}, {"kind", "WAITER_CALL"}, {"status", "OPEN"}};
}

// No `timeout_sec`: the gateway rings for its own default time.
CallRequest call_request(std::string table_label, std::string call_id) {
    CallRequest request;
    request.table = std::move(table_label);
    request.call_id = std::move(call_id);
    return request;
}

}  // namespace

std::string gateway_call_id(std::string_view id, uint32_t refusals) {
    if (refusals == 0) return std::string(id);
    return fmt::format("{}#r{}", id, refusals);
}

boost::asio::awaitable<AckOutcome> write_ack(WorkerContext context, std::string id) {
    // The loop has no condition of its own: every outcome but a conflict returns, and the third
    // conflict returns too. That makes at most three writes with two pauses of 50 ms between them.
    for (int attempt = 1;; ++attempt) {
        const std::string now = store::write_time_text(context);
        // The condition is tested inside the update, on the document about to be changed, so a
        // call that is closed or acknowledged is declined, not overwritten. `as_object` cannot
        // fail after `needs_ack`, which is false for anything but an object. `now` is captured by
        // reference and outlives the awaited update.
        auto written = co_await store::update_doc_gated(context, id, [&now](value& doc) {
            if (!needs_ack(doc)) return false;
            auto& obj = doc.as_object();
            obj["acknowledgedAt"] = now;
            obj["updatedAt"] = now;
            return true;
        });
        if (!written) {
            log(Line::AckFailed, id, written.error().message());
            co_return AckOutcome::Failed;
        }
        switch (*written) {
            case store::UpdateOutcome::Written:
                co_return AckOutcome::Written;
            case store::UpdateOutcome::Declined:
                co_return AckOutcome::NothingToDo;
            case store::UpdateOutcome::Conflict:
                // Leaves only the switch; the code below it decides between another attempt and
                // giving up.
                break;
        }
        if (attempt == ACK_ATTEMPTS) {
            log(Line::AckConflicts, ACK_ATTEMPTS, id);
            co_return AckOutcome::Failed;
        }
        co_await context.runtime.clock.sleep_for(CONFLICT_PAUSE);
    }
}

boost::asio::awaitable<CallOutcome> BandBridge::on_gateway_result(WorkerContext context,
                                                                  std::shared_ptr<BandGatewayPort> gateway,
                                                                  std::string id, std::string table_label,
                                                                  uint32_t refusals) {
    // Named, not a temporary of the co_await: GCC 12 destroys such temporaries twice.
    CallRequest request = call_request(std::move(table_label), gateway_call_id(id, refusals));
    auto reply = co_await gateway->call(std::move(request));
    if (!reply) {
        log(Line::GatewayFailed, id, reply.error().text());
        co_return CallOutcome::GatewayError;
    }
    // No error but no result either: BandGatewayClient answers this when it has no endpoint to
    // call.
    if (!*reply) co_return CallOutcome::Closed;
    const band::BandCallResult& result = **reply;
    if (!result.ok) {
        log(Line::CallRefused, id, result.error ? std::string_view(*result.error) : UNKNOWN_ERROR);
        co_return CallOutcome::CallFailed;
    }
    // Any other answer ends the call without touching its document.
    if (result.result != "accepted") co_return CallOutcome::Closed;
    // The cast relies on the first three values of both enums agreeing in number and meaning;
    // reordering either one would misreport outcomes without a compile error.
    co_return static_cast<CallOutcome>(co_await write_ack(std::move(context), std::move(id)));
}

boost::asio::awaitable<void> BandBridge::retry_acks() {
    // Walks a copy, because the loop erases and rewrites entries of the member and suspends in
    // between, either of which could invalidate an iterator into it.
    const auto pending = pending_acks;
    for (const auto& [id, count] : pending) {
        const AckOutcome outcome = co_await write_ack(context_, id);
        if (outcome != AckOutcome::Failed) {
            pending_acks.erase(id);
        } else if (count + 1 >= ACK_GIVE_UP_CYCLES) {
            // Reached when `count + 1` is 12: an entry stored with 0 survives eleven failed
            // retries and is dropped at the twelfth.
            log(Line::AckGivenUp, ACK_GIVE_UP_CYCLES, id);
            pending_acks.erase(id);
        } else {
            pending_acks[id] = count + 1;
        }
    }
}

void BandBridge::settle_forwarded(std::set<std::string> handled) {
    forwarded = std::move(handled);
    if (call_attempts.empty()) return;
    // Refusal counts serve only to number a repeated send, so they go once their call is in the
    // forwarded set.
    std::erase_if(call_attempts, [this](const auto& entry) { return forwarded.contains(entry.first); });
}

boost::asio::awaitable<void> BandBridge::forward_calls(CallTaskSet& calls) {
    if (!pending_acks.empty()) co_await retry_acks();
    // Returns void, so `co_return failed(...)` logs, asks for a retry and ends the pass in one
    // statement.
    const auto failed = [this](const dorvikdb::DbError& error) {
        log(Line::ReadFailed, error.message());
        retry_due = true;
    };
    const int64_t now_ms = context_.runtime.wall_clock.now_ms();
    value selector = open_calls_selector();
    auto docs = co_await store::find_docs(context_, std::move(selector), CALL_QUERY_LIMIT);
    if (!docs) co_return failed(docs.error());
    // A working copy: `forwarded` itself changes only after the pass's reads have succeeded, so a
    // failed read leaves it as it was.
    auto handled = forwarded;
    auto pending = pending_calls(*docs, handled, now_ms);
    drop_in_flight_calls(pending, in_flight);
    std::vector<LabelledCall> labelled;
    if (pending.empty()) {
        settle_forwarded(std::move(handled));
    } else {
        auto events = co_await store::refresh_check_event_cache(context_);
        if (!events) co_return failed(events.error());
        std::string tables_db = "tables";
        auto tables = co_await store::find_by_db_name(context_, std::move(tables_db), CALL_QUERY_LIMIT);
        if (!tables) co_return failed(tables.error());
        // Comes after the last read that can fail; settling earlier could mark calls as forwarded
        // that were never sent.
        settle_forwarded(std::move(handled));
        labelled = label_calls(std::move(pending), (*events)->docs(), *tables);
    }
    // Clears the request left by an earlier failed read, unless acknowledgements still wait for
    // their retry.
    retry_due = !pending_acks.empty();
    for (auto& call : labelled) {
        // Marks the call and tests for it in one step, before its task starts, so an id that
        // occurs twice in the list gets one task.
        if (!in_flight.insert(call.id).second) continue;
        const auto found = call_attempts.find(call.id);
        const uint32_t refusals = found == call_attempts.end() ? 0 : found->second;
        // The id is copied, since it serves both as the task's key and as its parameter; the label
        // is used once and moved.
        calls.spawn(call.id, on_gateway_result(context_, gateway_, call.id, std::move(call.table_label), refusals));
    }
}

}  // namespace tezgaro::primary_workers::band_bridge
