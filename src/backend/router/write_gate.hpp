// The write gate of `alldata`: the layer in front of the document server that orders every write against the
// business-day lock. Reads pass without it; business-day events and the database's own delete and re-creation
// run alone (exclusive); every other write runs shared, so it never interleaves with a day's opening or close.
#pragma once

#include "backend/router/hooks.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/router.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <optional>
#include <string_view>

namespace tezgaro::backend {

inline constexpr std::string_view GATED_DB = "alldata";
// The largest body the gate holds in memory; the splitter reads its internal replies up to the same size.
inline constexpr std::size_t GATE_BODY_LIMIT = 52'428'800;

enum class GateClass { PassThrough, DatabaseDelete, DatabaseCreate, DayEventPut, BulkDocs, DocumentPost, OtherWrite };

enum class GateLock {
    None,
    Shared,
    Exclusive,
    ByBody,  // exclusive when the body holds a business-day event (or is not JSON), else shared
};

struct GateDecision {
    GateClass gate_class = GateClass::PassThrough;
    GateLock lock = GateLock::None;
    friend bool operator==(const GateDecision&, const GateDecision&) = default;
};

// Shared by every request; copies share the lock and the database.
struct WriteGateState {
    dorvikdb::Database database;  // reads and writes the security object after a reset
    // The hub's one business-day lock, shared with its business-day endpoint and the workers.
    std::shared_ptr<const pos_guard::BusinessDayLock> day_lock;
    // The document server itself, without the gate and the hub's layers: the target of the gate's own requests,
    // which would wait forever on the lock they hold if they passed the gate again.
    const dorvikdb::server::App* server_router = nullptr;
};

// How the gate takes a request on its head: its class and the lock it holds, on the path the security layer
// decoded and the route the router matched.
GateDecision gate_decision(const dorvikdb::server::Request& head, const dorvikdb::server::Context& context);

// A head check: lowers the body limit of `_bulk_docs` and document POSTs on `alldata` to what the gate reads.
std::optional<dorvikdb::server::Reply> gate_head_check(const dorvikdb::server::Request& head,
                                                       dorvikdb::server::Context& context);

// The layer in front of the document server; `server_router` must outlive it.
dorvikdb::server::Layer alldata_write_gate(WriteGateState state);

// The hub router's hook: the head check after those before it, the gate in front of the document server, on the
// router's database and business-day lock.
HubLayerHook write_gate_hook();

}  // namespace tezgaro::backend
