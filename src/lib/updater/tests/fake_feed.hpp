// A small HTTPS server on 127.0.0.1 that stands in for the update host: replies scripted per path (a scenario
// JSON), every request recorded and, when asked, logged as a JSON line. One connection, one request.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::lib::updater::testing {

struct FeedReply {
    uint16_t status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
};

using FeedRoutes = std::map<std::string, FeedReply, std::less<>>;

// {"routes": {"/path": {"status": 200, "headers": {"Name": "value"}, "body": "text" | "bodyFile": "file"}}};
// a relative bodyFile is read from `folder`. "{{origin}}" in a body is served as "https://127.0.0.1:<port>".
std::expected<FeedRoutes, std::string> read_scenario(std::string_view json, const std::filesystem::path& folder);

class FakeFeed {
public:
    FakeFeed(const std::filesystem::path& cert, const std::filesystem::path& key, FeedRoutes routes,
             std::optional<std::filesystem::path> log = std::nullopt, uint16_t port = 0);
    ~FakeFeed();
    FakeFeed(const FakeFeed&) = delete;
    FakeFeed& operator=(const FakeFeed&) = delete;

    uint16_t port() const;
    // "https://127.0.0.1:<port>" and `path`.
    std::string url(std::string_view path) const;
    // "GET /path", in arrival order.
    std::vector<std::string> requests() const;
    void set_routes(FeedRoutes routes);
    // Asked for the routes at every request instead (a scenario file read anew, say).
    void set_route_source(std::function<FeedRoutes()> source);

    struct Impl;

private:
    std::shared_ptr<Impl> impl_;
};

}  // namespace tezgaro::lib::updater::testing
