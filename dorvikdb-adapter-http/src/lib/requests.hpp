// Small builders of the adapter's requests.
#pragma once

#include <common/http_client.hpp>
#include <common/json.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <map>
#include <vector>

#include <string>

namespace dorvikdb {

// An object whose members map ids to arrays of revision texts (the _revs_diff and _purge bodies).
inline boost::json::object revision_lists(const std::map<std::string, std::vector<std::string>>& lists) {
    boost::json::object out;
    for (const auto& [id, revs] : lists) {
        boost::json::array list;
        for (const auto& rev : revs) list.emplace_back(rev);
        out[id] = std::move(list);
    }
    return out;
}

inline common::http::Request get_request(std::string url) { return {"GET", std::move(url), {}, {}}; }

inline common::http::Request json_request(std::string method, std::string url, const boost::json::value& body) {
    return {std::move(method), std::move(url), {{"Content-Type", "application/json"}}, common::json::to_string(body)};
}

}  // namespace dorvikdb
