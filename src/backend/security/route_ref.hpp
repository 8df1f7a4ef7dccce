// A route of the hub's table named by its method and pattern, so a check on the decoded path can say which
// handlers it means and the raw-path router's choice can be held against it.
#pragma once

#include <dorvikdb/server/router.hpp>

#include <cstdint>
#include <span>
#include <string_view>

namespace tezgaro::backend::security {

struct RouteRef {
    std::string_view method;  // the row's method: a HEAD request selects the GET row
    std::string_view pattern;
};

// The router found a route, it is one of `meant`, and its literals and decoded parameters spell the segments
// of `decoded`: a one-segment parameter whose value holds an encoded "/" names another path than the one checked.
bool selects_one_of(const dorvikdb::server::RouteMatch& match, std::span<const RouteRef> meant,
                    std::string_view decoded);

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
