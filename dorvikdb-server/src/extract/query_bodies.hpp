// The body of the bulk index deletion; the find, explain and index creation bodies are the query library's.
#pragma once

#include <common/record.hpp>

#include <string>
#include <vector>

namespace dorvikdb::server {

struct BulkDeleteIndexBody {
    std::vector<std::string> docids;  // design document ids or names, echoed as given
};

constexpr auto json_record(std::type_identity<BulkDeleteIndexBody>) {
    using namespace common::json::fields;
    return common::json::record<BulkDeleteIndexBody>("BulkDeleteIndexBody",
                                                     required("docids", &BulkDeleteIndexBody::docids));
}

}  // namespace dorvikdb::server
