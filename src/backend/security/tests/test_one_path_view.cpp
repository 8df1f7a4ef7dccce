// The checks decide on the decoded path, the router matches the raw one: whatever passes must reach a handler
// whose pattern and parameters spell the very path that was checked.
#include "backend/security/lan_surface.hpp"
#include "head_check.hpp"
#include "route_fixture.hpp"

#include <dorvikdb/server/peer_endpoint.hpp>

#include "common/hex.hpp"
#include "common/time.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <random>
#include <optional>
#include <string>

namespace one_path_view_test {

using namespace tezgaro::backend::security;
using dorvikdb::server::Request;
using dorvikdb::server::RouteMatch;

constexpr std::string_view KEY = "paired-terminal-key-K";

std::string_view trimmed(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    return path;
}

// The path the handler is served: the pattern's literals with the decoded parameters in place; none when a
// one-segment parameter holds a "/", which no checked path can have had in one segment.
std::optional<std::string> served_path(const RouteMatch& match) {
    std::string out;
    std::size_t param = 0;
    for (const auto segment : path_segments(match.route->pattern)) {
        out += '/';
        if (!segment.starts_with('{')) {
            out += segment;
            continue;
        }
        const std::string& value = match.params.at(param++).value;
        if (!segment.starts_with("{*") && value.find('/') != std::string::npos) return std::nullopt;
        out += value;
    }
    return out;
}

std::string random_path(std::mt19937& random) {
    static constexpr std::array<std::string_view, 17> PIECES = {
        "/",   "//", ".",       "..",     "%2F",         "%2f",     "%2E",     "%5F",     "%zz",
        "%00", "+",  "_design", "_local", "pos-guard-x", "kitchen", "alldata", "_tezgaro"};
    // Most paths start where something is served, and most pieces stand in segments of their own.
    std::bernoulli_distribution often(0.6);
    std::string path = often(random) ? "/alldata" : "";
    const std::size_t count = std::uniform_int_distribution<std::size_t>(1, 5)(random);
    for (std::size_t i = 0; i < count; ++i) {
        if (often(random)) path += '/';
        path += PIECES[std::uniform_int_distribution<std::size_t>(0, PIECES.size() - 1)(random)];
    }
    return path.starts_with('/') ? path : "/" + path;
}

TEST(SecurityPathView, PassingLanRequestsReachTheHandlerOfTheCheckedPath) {
    SecurityState state{.terminal_secret = std::make_shared<const std::string>("till-secret"),
                        .terminal_registry = std::make_shared<tezgaro::backend::TerminalRegistrySlot>()};
    state.terminal_registry->registry.terminals()["t1"] = {.keyHash = common::sha256_hex(KEY),
                                                           .lastSeen = common::now_ms()};
    const auto check = security_head_check(std::make_shared<const SecurityState>(state));
    // A LAN satellite's socket: the checks of a LAN caller.
    const auto lan = dorvikdb::server::peer_address(
        boost::asio::ip::tcp::endpoint(boost::asio::ip::make_address("198.18.0.2"), 50000));
    const fixture::HubRoutes routes;
    std::mt19937 random(20261218);
    static constexpr std::array<const char*, 5> METHODS = {"GET", "HEAD", "PUT", "POST", "DELETE"};
    std::size_t passed_to_a_handler = 0;
    std::size_t disagreements = 0;
    for (int i = 0; i < 100'000; ++i) {
        Request head = Request::make(METHODS[i % METHODS.size()], random_path(random));
        if (i % 2 == 0) head.headers.add("X-Pairing-Key", std::string(KEY));
        const auto match = routes.match(head.method, head.path);
        const auto checked = fixture::head_check(check, head, match, lan);
        const auto& decoded = checked.context.decoded_path(head);
        // Knowing the raw path only saves work: the served row's policy is the one the full comparison finds.
        if (decoded) {
            const auto full = served_policy(match, head.method, *decoded);
            const auto knowing_raw = served_policy(match, head.method, *decoded, head.path);
            EXPECT_EQ(full.has_value(), knowing_raw.has_value()) << head.method << " " << head.path;
            if (full && knowing_raw) {
                EXPECT_EQ(tezgaro::backend::encode_policy(*full), tezgaro::backend::encode_policy(*knowing_raw));
            }
        }
        if (checked.answer || match.outcome != RouteMatch::Outcome::Found) continue;
        ++passed_to_a_handler;
        const auto served = served_path(match);
        if (!decoded || !served || trimmed(*served) != trimmed(*decoded)) {
            ++disagreements;
            ADD_FAILURE() << head.method << " " << head.path << " served as " << match.route->pattern;
        }
    }
    EXPECT_EQ(disagreements, 0u);
    // The generator must reach handlers at all, or the property says nothing.
    EXPECT_GT(passed_to_a_handler, 1'000u);
}

}  // namespace one_path_view_test
