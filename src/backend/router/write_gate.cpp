// The write gate's classes and locks: which request runs alone, which runs shared, which passes.
#include "backend/router/write_gate.hpp"

#include "backend/router/bulk_split.hpp"
#include "backend/router/mod.hpp"
#include "backend/router/request_facts.hpp"
#include "lan_hub/hub_error.hpp"
#include "lan_hub/user_ctx.hpp"

#include <common/log.hpp>
#include <pos_guard/classify.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace tezgaro::backend {

namespace {

using dorvikdb::server::App;
using dorvikdb::server::Context;
using dorvikdb::server::Next;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;

// The POST endpoints of a database that only read.
constexpr std::array<std::string_view, 6> READ_ENDPOINTS = {"_find",     "_changes",  "_explain",
                                                            "_bulk_get", "_all_docs", "_revs_diff"};

enum class Shape {
    ReadEndpoint,  // the database and one of READ_ENDPOINTS
    DatabaseOnly,  // the database alone
    DayEventDoc,   // the database and a business-day event's id
    BulkDocs,      // the database and "_bulk_docs"
    Any,
};

struct GateRow {
    std::string_view method;  // empty: any method
    Shape shape;
    GateDecision decision;
};

// The first row that fits decides.
constexpr GateRow GATE_ROWS[] = {
    {"POST", Shape::ReadEndpoint, {GateClass::PassThrough, GateLock::None}},
    {"DELETE", Shape::DatabaseOnly, {GateClass::DatabaseDelete, GateLock::Exclusive}},
    {"PUT", Shape::DatabaseOnly, {GateClass::DatabaseCreate, GateLock::Exclusive}},
    {"PUT", Shape::DayEventDoc, {GateClass::DayEventPut, GateLock::Exclusive}},
    {"POST", Shape::BulkDocs, {GateClass::BulkDocs, GateLock::ByBody}},
    {"POST", Shape::DatabaseOnly, {GateClass::DocumentPost, GateLock::ByBody}},
    {"", Shape::Any, {GateClass::OtherWrite, GateLock::Shared}},
};

constexpr std::string_view GATED_PREFIX = "alldata/";
constexpr GateDecision PASS = {GateClass::PassThrough, GateLock::None};

// Without the outer slashes.
std::string_view trimmed_path(std::string_view path) {
    const size_t first = path.find_first_not_of('/');
    if (first == std::string_view::npos) return {};
    const size_t last = path.find_last_not_of('/');
    return path.substr(first, last - first + 1);
}

// Empty segments count: "alldata//x" has three.
std::vector<std::string_view> segments_of(std::string_view path) {
    std::vector<std::string_view> segments;
    size_t start = 0;
    while (true) {
        const size_t slash = path.find('/', start);
        segments.push_back(
            path.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start));
        if (slash == std::string_view::npos) return segments;
        start = slash + 1;
    }
}

bool fits(Shape shape, const std::vector<std::string_view>& segments, std::string_view path) {
    switch (shape) {
        case Shape::ReadEndpoint:
            return segments.size() == 2 && std::ranges::find(READ_ENDPOINTS, segments[1]) != READ_ENDPOINTS.end();
        case Shape::DatabaseOnly:
            return segments.size() == 1;
        case Shape::DayEventDoc:
            return pos_guard::is_business_day_event_path(path);
        case Shape::BulkDocs:
            return segments.size() == 2 && segments[1] == "_bulk_docs";
        case Shape::Any:
            return true;
    }
    return true;
}

GateDecision classify_trimmed(std::string_view method, std::string_view path) {
    if (path != GATED_DB && !path.starts_with(GATED_PREFIX)) return PASS;
    const std::vector<std::string_view> segments = segments_of(path);
    for (const GateRow& row : GATE_ROWS) {
        if ((row.method.empty() || row.method == method) && fits(row.shape, segments, path)) return row.decision;
    }
    return {GateClass::OtherWrite, GateLock::Shared};
}

bool is_read_method(std::string_view method) { return method == "GET" || method == "HEAD" || method == "OPTIONS"; }

// The router's own view of the path: a write route it runs on `alldata`. Where the gate's decoding and the
// router's match disagree, the write must not pass unlocked.
bool router_writes_gated_db(const Request& request, const Context& context) {
    const auto& match = context.match;
    if (is_read_method(request.method)) return false;
    if (match.outcome != dorvikdb::server::RouteMatch::Outcome::Found || match.route == nullptr) return false;
    return !match.route->read_only && context.param("db") == GATED_DB;
}

GateDecision decide_uncached(const Request& request, const Context& context) {
    GateDecision decision = PASS;
    if (!is_read_method(request.method)) {
        // The security layer's decoding, so both judge the same path; a path that does not decode as its raw text.
        const auto& decoded = context.decoded_path(request);
        decision = classify_trimmed(request.method, trimmed_path(decoded ? *decoded : request.path));
    }
    if (decision.lock == GateLock::None && router_writes_gated_db(request, context)) {
        return {GateClass::OtherWrite, GateLock::Shared};
    }
    return decision;
}

GateDecision decide(const Request& request, const Context& context) {
    if (auto kept = kept_gate_decision(context)) return *kept;
    return decide_uncached(request, context);
}

boost::asio::awaitable<Reply> recreate_database(const WriteGateState& state, Request& request, Context& context,
                                                const Next& next) {
    auto guard = co_await state.day_lock->write();
    const Reply probe = co_await state.server_router->handle(Request::make("HEAD", "/alldata"),
                                                             lan_hub::lan_user_ctx(lan_hub::HubCaller::till));
    if (probe.status == 404) {
        auto restored = co_await ensure_lan_admin_role(state.database);
        if (!restored) {
            const std::string text = restored.error().message();
            common::log_line(common::LogLevel::error, "[DorvikDB Backend]",
                             "Sıfırlama sonrası güvenlik nesnesi yazılamadı: " + text);
            const auto& row = lan_hub::hub_error_row(lan_hub::HubError::SecurityRestoreFailed);
            co_return dorvikdb::server::error_reply(row, std::string(row.reason) + text);
        }
    }
    co_return co_await next(request, context);
}

boost::asio::awaitable<Reply> write_by_body(const WriteGateState& state, GateClass gate_class, Request& request,
                                            Context& context, const Next& next) {
    // Refused before any lock: the frame stopped reading at the gate's limit.
    if (context.body_too_large || request.body.size() > GATE_BODY_LIMIT) co_return Reply{.status = 413};
    // Read once: the route behind takes the same value.
    if (!holds_business_day_event(request_json(request, context))) {
        auto guard = co_await state.day_lock->read();
        co_return co_await next(request, context);
    }
    auto guard = co_await state.day_lock->write();
    if (gate_class == GateClass::BulkDocs && context.body_value) {
        const SubBatchSender send = [&state, user = context.user](Request sub, boost::json::value body) {
            return state.server_router->handle(std::move(sub), user, std::move(body));
        };
        // The splitter cuts the value up; a batch it leaves whole goes on as text and is read again.
        BulkBody body{std::move(context.body_value)};
        context.body_value.reset();
        if (auto split = co_await split_bulk_docs(request, std::move(body), send)) co_return std::move(*split);
    }
    co_return co_await next(request, context);
}

// The state is held by the layer itself, so a copy of the layer that outlives the application still has it.
boost::asio::awaitable<Reply> run_gate(std::shared_ptr<const WriteGateState> held, Request& request, Context& context,
                                       Next next) {
    const WriteGateState& state = *held;
    const GateDecision decision = decide(request, context);
    switch (decision.lock) {
        case GateLock::None:
            break;
        case GateLock::Shared: {
            auto guard = co_await state.day_lock->read();
            co_return co_await next(request, context);
        }
        case GateLock::Exclusive: {
            if (decision.gate_class == GateClass::DatabaseCreate) {
                co_return co_await recreate_database(state, request, context, next);
            }
            auto guard = co_await state.day_lock->write();
            co_return co_await next(request, context);
        }
        case GateLock::ByBody:
            co_return co_await write_by_body(state, decision.gate_class, request, context, next);
    }
    co_return co_await next(request, context);
}

}  // namespace

GateDecision gate_decision(const Request& head, const Context& context) { return decide(head, context); }

std::optional<Reply> gate_head_check(const Request& head, Context& context) {
    const GateDecision decision = decide(head, context);
    keep_gate_decision(context, decision);
    if (decision.lock == GateLock::ByBody) context.body_limit = std::min(context.body_limit, GATE_BODY_LIMIT);
    return std::nullopt;
}

dorvikdb::server::Layer alldata_write_gate(WriteGateState state) {
    auto held = std::make_shared<const WriteGateState>(std::move(state));
    // A request the gate lets pass (every read) goes on without a frame of the gate's own.
    return [held](Request& request, Context& context, Next next) -> boost::asio::awaitable<Reply> {
        if (decide(request, context).lock == GateLock::None) return next(request, context);
        return run_gate(held, request, context, next);
    };
}

HubLayerHook write_gate_hook() {
    return [](const HubRouterInputs& inputs, const App& documents, HubLayers& layers) {
        layers.head_checks.emplace_back(gate_head_check);
        layers.fallback.push_back(alldata_write_gate({inputs.local_db, inputs.business_day_lock, &documents}));
    };
}

}  // namespace tezgaro::backend
