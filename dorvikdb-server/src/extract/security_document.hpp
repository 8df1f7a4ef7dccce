// Reading the security object of PUT /{db}/_security: two groups, every other member kept.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <boost/json/value.hpp>

#include <expected>
#include <string>

namespace dorvikdb::server {

// The reader's message on failure, e.g. "invalid type: integer `5`, expected a string".
std::expected<SecurityDocument, std::string> read_security_document(const boost::json::value& value);
std::expected<SecurityGroup, std::string> read_security_group(const boost::json::value& value);

}  // namespace dorvikdb::server
