// The replication id: an MD5 of the two database ids and the filter, naming the checkpoint documents.
#pragma once

#include "checkpoint/context.hpp"

#include <dorvikdb/error.hpp>
#include <dorvikdb/replication/replication.hpp>

#include <expected>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb::replication {

struct ReplicationIdentity {
    std::vector<std::string> warnings;
    std::optional<CheckpointContext> checkpoint_context;  // none when both sides report the same id
};

// "nofilter", "docids-v2:[...]", "selector:{...}" or "custom".
std::string descriptor_text(const std::optional<ReplicationFilter>& filter);

// Draws a new session id on every call; fails only when the system random source does.
std::expected<ReplicationIdentity, DbError> filter_descriptor(std::string_view source_id, std::string_view target_id,
                                                              const std::optional<ReplicationFilter>& filter);
std::expected<CheckpointContext, DbError> hash_id(std::string_view source_id, std::string_view target_id,
                                                  std::string_view descriptor);

// Lowercase hyphenated random UUID of version 4.
std::expected<std::string, DbError> new_session_id();

}  // namespace dorvikdb::replication
