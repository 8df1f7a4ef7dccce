// The workers' writes into alldata: each document passes the schema gate first, then the write takes the
// business-day lock (exclusive for business-day events, shared otherwise), the same lock the hub's write gate
// takes. A bulk list holding business-day events is written in ordered batches under one exclusive hold.
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/schema_gate.hpp"
#include "primary_workers/store/check_event_cache.hpp"

#include <dorvikdb/document.hpp>
#include <dorvikdb/error.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::primary_workers::store {

enum class UpdateOutcome : uint8_t { Written, Declined, Conflict };

// Changes the current document in place and answers true to have it written, false to decline.
using DocChange = std::function<bool(boost::json::value& doc)>;

// Forbidden "schema_gate: " and the refusal's text.
dorvikdb::DbError gate_refusal(const schema_gate::SchemaGateError& refusal);

// A business-day write: an id of the business-day event prefix, or a body that is a business-day event.
bool is_business_day_write(std::string_view id, const boost::json::value& doc);

// "YYYY-MM-DDTHH:MM:SS.mmmZ" now, by the context's wall clock.
std::string write_time_text(const WorkerContext& context);

// Sets `_id`, fills what is missing of schemaVersion, createdAt, updatedAt, deviceId and tenantId, gates and
// writes. False when the database answers an update conflict.
StoreResult<bool> put_doc_gated(const WorkerContext& context, std::string id, boost::json::value doc);
// The caller built the event whole: only `_id` is set.
StoreResult<bool> put_event_gated(const WorkerContext& context, std::string id, boost::json::value doc);
// Reads `id`, lets `change` edit it, gates and writes it back under the shared lock.
StoreResult<UpdateOutcome> update_doc_gated(const WorkerContext& context, std::string id, DocChange change);

// Results in the order of `docs`. With business-day events the list is written as the guard's day transitions
// cut it, every batch under one exclusive hold; earlier batches stay written when a later one fails.
StoreResult<std::vector<dorvikdb::DocResult>> bulk_write_events(const WorkerContext& context,
                                                                std::vector<dorvikdb::Document> docs,
                                                                dorvikdb::BulkDocsOptions options = {});

}  // namespace tezgaro::primary_workers::store
