// dorvikdb serve as a function that another program can extend: validators on the store's database handle
// and request layers in front of the server's own (callers that the program recognises).
#pragma once

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/router.hpp>

#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

namespace dorvikdb::tool {

struct ServeHooks {
    // Applied to the store's database handle before the server is built; none leaves it as it is.
    std::function<Database(Database)> wrap_database;
    // Put in front of the server's layers, each outside the ones before it.
    std::vector<server::Layer> front_layers;
    // Told the bound port once the server listens (a front of the caller's own reaches it there).
    std::function<void(uint16_t port)> on_listening;
};

// Runs the server until SIGINT or SIGTERM; gives the exit status.
int serve_with(std::span<const std::string_view> args, const ServeHooks& hooks);

}  // namespace dorvikdb::tool
