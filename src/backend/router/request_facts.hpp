// What the hub's head checks and layers work out about a request once and keep in its context: the marks of
// their decisions on the head, and the body read as JSON, which the document route then takes as it is.
#pragma once

#include "backend/router/write_gate.hpp"

#include <dorvikdb/server/http.hpp>
#include <dorvikdb/server/router.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>

namespace tezgaro::backend {

// Bits of `Context::marks`.
enum RequestMark : std::uint32_t {
    // The security layer reads and checks this LAN write's body before it goes on.
    MARK_INSPECTED_LAN_WRITE = 1U << 0,
    // The body was read as JSON (`Context::body_value` holds it when it was JSON).
    MARK_BODY_READ = 1U << 1,
    // The gate's decision below is set.
    MARK_GATE_DECIDED = 1U << 2,
};

// The gate's decision on the head, kept for the gate's layer.
void keep_gate_decision(dorvikdb::server::Context& context, GateDecision decision);
std::optional<GateDecision> kept_gate_decision(const dorvikdb::server::Context& context);

// The request's body as one JSON value, read on the first call (as deep as a stored document may be, inside
// a bulk envelope) and kept for every later layer and the route; none when the body is no such JSON.
const boost::json::value* request_json(const dorvikdb::server::Request& request, dorvikdb::server::Context& context);

}  // namespace tezgaro::backend
