// The hooks through which other folders put their layers around the hub: the security check, its CORS layer and
// the write gate.
#pragma once

#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/router.hpp>

#include <functional>
#include <vector>

namespace tezgaro::backend {

struct HubRouterInputs;

// The layers other folders put around the hub. Each list runs in its order, the first entry outermost.
struct HubLayers {
    std::vector<dorvikdb::server::HeadRule> head_checks;  // before any body byte, on every request
    std::vector<dorvikdb::server::Layer> outer;           // around everything, matched or not
    std::vector<dorvikdb::server::Layer> fallback;        // in front of the document server only
};

// A hook adds its layers; it gets the inputs and the document server's router (the write gate sends its own
// sub-requests there, past every hub layer).
using HubLayerHook =
    std::function<void(const HubRouterInputs& inputs, const dorvikdb::server::App& documents, HubLayers& layers)>;

struct HubRouterOptions {
    std::vector<HubLayerHook> hooks;  // run in order; their lists are appended in that order
};

}  // namespace tezgaro::backend
