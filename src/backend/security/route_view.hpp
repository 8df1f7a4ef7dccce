// The router's choice held against the decoded path the checks read, and the methods the layer tells apart.
#pragma once

#include <dorvikdb/server/router.hpp>

#include <cstdint>
#include <string_view>

namespace tezgaro::backend::security {

// The router found a route and its literals and decoded parameters spell the segments of `decoded`: a
// one-segment parameter whose value holds an encoded "/" names another path than the one checked.
bool serves_decoded_path(const dorvikdb::server::RouteMatch& match, std::string_view decoded);
// The same, knowing the raw path the router matched: when decoding changed nothing, every segment the router
// matched is the one checked, and nothing is left to compare.
bool serves_decoded_path(const dorvikdb::server::RouteMatch& match, std::string_view decoded,
                         std::string_view raw_path);

// The methods the layer tells apart, as bits; every other method is none of them.
enum Method : uint8_t {
    NO_METHOD = 0,
    OPTIONS = 1,
    GET = 2,
    HEAD = 4,
    POST = 8,
    PUT = 16,
    DELETE = 32,
};

Method method_bit(std::string_view method);

}  // namespace tezgaro::backend::security
