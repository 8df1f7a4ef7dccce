// One replication pass: changes, revs-diff, bulk-get and bulk-docs, batch by batch, with a checkpoint after
// each batch written; and the id reads the run uses around its passes.
#pragma once

#include "protocol/events.hpp"
#include "protocol/identity.hpp"

#include <dorvikdb/adapter.hpp>
#include <dorvikdb/query/selector.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <optional>
#include <string>
#include <utility>

namespace dorvikdb::replication {

struct PassOutcome {
    ReplicationResult result;
    // The pass stopped on an error (a blocked document, a failed checkpoint write): its error texts joined.
    std::optional<std::string> summary;
};

// `start` present: the pass begins there and reads no checkpoint. The options' batch size must not be 0.
DbResult<PassOutcome> run_pass(std::optional<Seq> start, AdapterPtr source, AdapterPtr target,
                               const ReplicationOptions& options, ReplicationIdentity& identity,
                               const Selector* selector, EventSink* events);

using AdapterIds = std::pair<std::string, std::string>;  // source, then target

// Source first; the first error is returned and the second id is not read.
DbResult<AdapterIds> adapter_ids(AdapterPtr source, AdapterPtr target);
// True when an id differs from `known` or nothing was known; a failed read counts as unchanged.
boost::asio::awaitable<bool> ids_changed(AdapterPtr source, AdapterPtr target, std::optional<AdapterIds> known);
// Whether the source's changes feed still lists `rev` as a leaf of `id`.
DbResult<bool> rev_still_listed(AdapterPtr source, std::string id, std::string rev);

}  // namespace dorvikdb::replication
