// The write gate of `alldata`: the layer in front of the document server that orders every write against the
// business-day lock. Reads pass without it; business-day events and the database's own delete and re-creation
// run alone (exclusive); every other write runs shared, so it never interleaves with a day's opening or close.
#pragma once

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/router.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <optional>
#include <string_view>

namespace tezgaro::backend {

inline constexpr std::string_view GATED_DB = "alldata";
// The largest body the gate holds in memory; the splitter reads its internal replies up to the same size.
inline constexpr std::size_t GATE_BODY_LIMIT = 52'428'800;
inline constexpr std::string_view HUB_ROLE = "tezgaro:lan";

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

// From the method and the raw (still percent-encoded) path alone.
GateDecision classify_gate_request(std::string_view method, std::string_view raw_path);

// Shared by every request; copies share the lock and the database.
struct WriteGateState {
    dorvikdb::Database database;          // reads and writes the security object after a reset
    pos_guard::BusinessDayLock day_lock;  // the one business-day lock, shared with the workers
    // The document server itself, without the gate and the hub's layers: the target of the gate's own requests,
    // which would wait forever on the lock they hold if they passed the gate again.
    const dorvikdb::server::App* server_router = nullptr;
};

// A head check: lowers the body limit of `_bulk_docs` and document POSTs on `alldata` to what the gate reads.
boost::asio::awaitable<std::optional<dorvikdb::server::Reply>> gate_head_check(const dorvikdb::server::Request& head,
                                                                               dorvikdb::server::Context& context);

// The layer; `state` must outlive the application it is installed in.
dorvikdb::server::Layer alldata_write_gate(const WriteGateState& state);

// Serves `request` on `app` as `user`, past no layer but the app's own.
boost::asio::awaitable<dorvikdb::server::Reply> serve_internal(const dorvikdb::server::App& app,
                                                               dorvikdb::server::Request request,
                                                               std::optional<dorvikdb::UserCtx> user);

}  // namespace tezgaro::backend
