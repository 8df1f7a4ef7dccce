/*
 * Puts single documents, edited documents and whole lists into the database behind two barriers:
 * the schema gate, then the business-day lock. Single puts meet in one helper that gates, picks
 * the lock mode, writes and turns a conflict into false. An update reads first, lets the caller
 * edit the body and then takes the same steps itself. A bulk write does not call the gate; it
 * chooses between one call under the shared lock and ordered batches under the exclusive one.
 * Successful results are noted in the context's own-write record when it has one.
 */
#include "primary_workers/store/writes.hpp"

#include <common/time.hpp>
#include <common/try.hpp>
#include <pos_guard/business_day_lock.hpp>
#include <pos_guard/classify.hpp>
#include <pos_guard/state.hpp>

#include <boost/json/object.hpp>
#include <fmt/format.h>

#include <optional>
#include <utility>

namespace tezgaro::primary_workers::store {

namespace {

using boost::json::object;
using boost::json::value;
using dorvikdb::DbError;
using dorvikdb::DocResult;

using Guard = common::async::PermitGuard;

// The returned guard is the hold itself: the lock stays taken until the guard is released or
// destroyed, so the caller must keep it in a named variable across the write.
boost::asio::awaitable<Guard> take_lock(const pos_guard::BusinessDayLock& lock, bool exclusive) {
    if (exclusive) co_return co_await lock.write();
    co_return co_await lock.read();
}

// A member that is present with null counts as present and is kept.
void fill_missing(object& doc, std::string_view name, value v) {
    if (!doc.contains(name)) doc[name] = std::move(v);
}

// `now` is passed in so that createdAt and updatedAt, when both are filled, carry the same
// instant.
void fill_standard_members(const WorkerContext& context, object& doc, const std::string& now) {
    fill_missing(doc, "schemaVersion", value(int64_t{1}));
    fill_missing(doc, "createdAt", value(now));
    fill_missing(doc, "updatedAt", value(now));
    fill_missing(doc, "deviceId", value(context.device_id));
    if (context.tenant_id) fill_missing(doc, "tenantId", value(*context.tenant_id));
}

// Anything but an object is left untouched, so that the gate can refuse it with its own text.
void set_id(value& doc, std::string_view id) {
    if (auto* obj = doc.if_object()) (*obj)["_id"] = id;
}

// Kept so that the change this write makes does not wake its own worker again.
void note_written(const WorkerContext& context, const DocResult& result) {
    if (context.own_writes && result.ok && result.rev) context.own_writes->note(result.id, *result.rev);
}

using Written = std::expected<std::vector<DocResult>, DbError>;

// An error passes through unchanged. Within a successful reply single documents may still have
// failed; `note_written` skips those, as they have no new revision to recognise.
Written noted(const WorkerContext& context, Written results) {
    if (results) {
        for (const auto& r : *results) note_written(context, r);
    }
    return results;
}

// Gate, lock by the lock rule, write; a conflict answers false.
StoreResult<bool> gated_put(const WorkerContext& context, std::string id, value doc) {
    // Comes before the lock, so a refused document neither waits for other writers nor holds them
    // up.
    if (auto gate = schema_gate::check(doc); !gate) co_return std::unexpected(gate_refusal(gate.error()));
    // Must be settled before the put, which moves `doc` away.
    const bool exclusive = is_business_day_write(id, doc);
    auto held = co_await take_lock(*context.business_day_lock, exclusive);
    auto written = co_await context.database.put(id, std::move(doc));
    held.release();
    if (written) {
        note_written(context, *written);
        co_return true;
    }
    // A conflict is an expected outcome of concurrent writers, so it is told apart from real
    // errors, which go to the caller.
    if (written.error().kind() == dorvikdb::DbErrorKind::Conflict) co_return false;
    co_return std::unexpected(std::move(written.error()));
}

// The document as the guard's classifier sees it: its body with its id.
value json_form(const dorvikdb::Document& doc) {
    value out = doc.body;
    set_id(out, doc.id);
    return out;
}

DbError reply_length_mismatch(size_t expected, size_t received) {
    return DbError::bad_request(
        fmt::format("alt _bulk_docs yanıt uzunluğu uyuşmuyor: beklenen={}, gelen={}", expected, received));
}

// Every batch in order under the exclusive hold the caller keeps; each result lands in its document's slot.
StoreResult<std::vector<DocResult>> write_batches(const dorvikdb::Database& database,
                                                  std::vector<dorvikdb::Document>& docs,
                                                  const std::vector<pos_guard::WriteGroup>& batches,
                                                  const dorvikdb::BulkDocsOptions& options) {
    // One slot per document of the caller's list, filled in whatever order the batches run.
    std::vector<std::optional<DocResult>> slots(docs.size());
    for (const auto& batch : batches) {
        std::vector<dorvikdb::Document> part;
        part.reserve(batch.size());
        // Each document is moved out of `docs`, so an index may appear in one batch only; a second
        // use would send an emptied document.
        for (const auto& [index, unused] : batch) part.push_back(std::move(docs[index]));
        CO_TRY_ASSIGN(results, co_await database.bulk_docs(std::move(part), options));
        // Results are matched to documents by position, so the lengths must agree before the loop
        // below indexes the reply. Returning here also keeps the later batches from being sent.
        if (results.size() != batch.size())
            co_return std::unexpected(reply_length_mismatch(batch.size(), results.size()));
        // With the batches {1} and {0, 2}, the first reply fills slot 1 and the second fills slots
        // 0 and 2, which restores the caller's order.
        for (size_t i = 0; i < batch.size(); ++i) slots[batch[i].first] = std::move(results[i]);
    }
    std::vector<DocResult> out;
    out.reserve(slots.size());
    for (auto& slot : slots) {
        if (slot) out.push_back(std::move(*slot));
    }
    co_return out;
}

}  // namespace

DbError gate_refusal(const schema_gate::SchemaGateError& refusal) {
    return DbError::forbidden("schema_gate: " + refusal.text());
}

bool is_business_day_write(std::string_view id, const value& doc) {
    return id.starts_with(pos_guard::BUSINESS_DAY_EVENT_PREFIX) || pos_guard::is_business_day_event(doc);
}

std::string write_time_text(const WorkerContext& context) {
    return common::format_rfc3339_ms(context.runtime.wall_clock.now_ms());
}

// Filling comes before the gate, so the gate judges the document as it will be stored. `id` is
// copied into the body first and moved only in the last call.
StoreResult<bool> put_doc_gated(const WorkerContext& context, std::string id, value doc) {
    const std::string now = write_time_text(context);
    if (auto* obj = doc.if_object()) {
        (*obj)["_id"] = id;
        fill_standard_members(context, *obj, now);
    }
    co_return co_await gated_put(context, std::move(id), std::move(doc));
}

StoreResult<bool> put_event_gated(const WorkerContext& context, std::string id, value doc) {
    set_id(doc, id);
    co_return co_await gated_put(context, std::move(id), std::move(doc));
}

StoreResult<UpdateOutcome> update_doc_gated(const WorkerContext& context, std::string id, DocChange change) {
    CO_TRY_ASSIGN(current, co_await context.database.get(id));
    // The body comes without its id and revision. Both are put back below, so that the change can
    // read them and the put is tied to the revision that was read.
    value doc = std::move(current.body);
    if (auto* obj = doc.if_object()) {
        (*obj)["_id"] = current.id;
        // Without this revision the database could not tell that another writer had changed the
        // document since the read.
        if (current.rev) (*obj)["_rev"] = current.rev->to_string();
    }
    // No lock is held while the change runs. A write that lands in the meantime is caught by the
    // revision and ends as `Conflict`.
    if (!change(doc)) co_return UpdateOutcome::Declined;
    if (auto gate = schema_gate::check(doc); !gate) co_return std::unexpected(gate_refusal(gate.error()));
    auto held = co_await context.business_day_lock->read();
    auto written = co_await context.database.put(id, std::move(doc));
    held.release();
    if (written) {
        note_written(context, *written);
        co_return UpdateOutcome::Written;
    }
    if (written.error().kind() == dorvikdb::DbErrorKind::Conflict) co_return UpdateOutcome::Conflict;
    co_return std::unexpected(std::move(written.error()));
}

StoreResult<std::vector<DocResult>> bulk_write_events(const WorkerContext& context,
                                                      std::vector<dorvikdb::Document> docs,
                                                      dorvikdb::BulkDocsOptions options) {
    const bool any_day_event =
        std::ranges::any_of(docs, [](const auto& d) { return is_business_day_write(d.id, d.body); });
    if (!any_day_event) {
        // Named so that it lives until the coroutine ends, which keeps the shared hold over the
        // whole bulk call.
        auto held = co_await context.business_day_lock->read();
        co_return noted(context, co_await context.database.bulk_docs(std::move(docs), options));
    }
    // One exclusive hold over every batch: no other write lands between an opening and the events after it.
    auto held = co_await context.business_day_lock->write();
    std::vector<value> forms;
    forms.reserve(docs.size());
    // The planner gets copies, as the documents themselves are still needed for the write.
    for (const auto& doc : docs) forms.push_back(json_form(doc));
    const auto batches = pos_guard::collect_day_transitions(std::move(forms));
    // With nothing to split, the list goes out whole and the reply is already in the caller's
    // order, so no slots are needed.
    if (batches.size() <= 1) co_return noted(context, co_await context.database.bulk_docs(std::move(docs), options));
    co_return noted(context, co_await write_batches(context.database, docs, batches, options));
}

}  // namespace tezgaro::primary_workers::store
