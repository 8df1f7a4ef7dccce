// The text of a listing reply written straight from what the store answered: the same bytes as writing
// to_json() of the answer with sorted members, without first copying every document into a reply value.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <string>

namespace dorvikdb::server {

std::string all_docs_reply_text(const AllDocsResponse& response);

}  // namespace dorvikdb::server
