#include "backend/router/request_facts.hpp"

#include <common/json.hpp>
#include <common/json_deep.hpp>
#include <dorvikdb/document.hpp>

namespace tezgaro::backend {

namespace {

// The gate's decision in the bits above the marks: its class and its lock, four bits each.
constexpr unsigned GATE_SHIFT = 8;
constexpr std::uint32_t NIBBLE = 0xF;

// The document server reads no deeper (its document limit and the bulk envelope).
constexpr std::size_t DEEPEST_BODY = dorvikdb::MAX_DOC_DEPTH + 2;
constexpr std::string_view DECODE_THREAD = "hub-body-read";

}  // namespace

void keep_gate_decision(dorvikdb::server::Context& context, GateDecision decision) {
    context.marks &= ~(NIBBLE << GATE_SHIFT | NIBBLE << (GATE_SHIFT + 4));
    context.marks |= MARK_GATE_DECIDED | static_cast<std::uint32_t>(decision.gate_class) << GATE_SHIFT |
        static_cast<std::uint32_t>(decision.lock) << (GATE_SHIFT + 4);
}

std::optional<GateDecision> kept_gate_decision(const dorvikdb::server::Context& context) {
    if ((context.marks & MARK_GATE_DECIDED) == 0) return std::nullopt;
    return GateDecision{static_cast<GateClass>(context.marks >> GATE_SHIFT & NIBBLE),
                        static_cast<GateLock>(context.marks >> (GATE_SHIFT + 4) & NIBBLE)};
}

const boost::json::value* request_json(const dorvikdb::server::Request& request, dorvikdb::server::Context& context) {
    if ((context.marks & MARK_BODY_READ) == 0) {
        context.marks |= MARK_BODY_READ;
        // The route's own reading: a plain value, duplicate members keeping the last, with whether the envelope
        // repeated one; a text deeper than the reader's usual limit is read on a thread with a large stack.
        bool names_once = false;
        auto value = common::json::decode_deep<boost::json::value>(
            request.body, DEEPEST_BODY, DECODE_THREAD, [&names_once](std::string_view bytes, std::size_t limit) {
                return common::json::parse_noting_repeats(bytes, limit, names_once);
            });
        context.body_names_once = value && names_once;
        if (value) context.body_value = std::move(*value);
    }
    return context.body_value ? &*context.body_value : nullptr;
}

}  // namespace tezgaro::backend
