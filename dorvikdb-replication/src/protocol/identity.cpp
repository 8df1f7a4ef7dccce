/*
 * Derives the id under which both sides keep their checkpoint from the two database ids and a text
 * form of the filter, and pairs it with a fresh session id. filter_descriptor() turns the filter
 * into text and passes it to hash_id(), unless both ids are equal: then it answers with a warning
 * and no checkpoint context. Equal inputs give the same replication id, so a later run can find
 * the checkpoint of an earlier one.
 */
#include "protocol/identity.hpp"

#include <common/hex.hpp>
#include <common/json.hpp>
#include <common/random.hpp>
#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb::replication {

namespace {

// Sorted and without duplicates, so that lists naming the same documents share a checkpoint: b, a,
// b becomes docids-v2:["a","b"].
std::string doc_ids_descriptor(std::vector<std::string> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    std::string out = "docids-v2:[";
    for (size_t i = 0; i < ids.size(); ++i) {
        if (i > 0) out.push_back(',');
        common::json::write_string(out, ids[i]);
    }
    out.push_back(']');
    return out;
}

struct DescriptorOf {
    std::string operator()(const ReplicationFilter::DocIds& f) const { return doc_ids_descriptor(f.ids); }
    std::string operator()(const ReplicationFilter::Selector& f) const {
        // Sorted members keep the text the same when a selector is written in another member
        // order.
        return "selector:" + common::json::to_string(f.selector, common::json::MemberOrder::sorted);
    }
    // A predicate has no text to hash, so custom filters all share this word.
    std::string operator()(const ReplicationFilter::Custom&) const { return "custom"; }
};

}  // namespace

std::string descriptor_text(const std::optional<ReplicationFilter>& filter) {
    if (!filter) return "nofilter";
    return std::visit(DescriptorOf{}, filter->kind);
}

std::expected<std::string, DbError> new_session_id() {
    auto id = common::random_uuid_text();
    if (!id) return std::unexpected(DbError::database("no replication session id: " + id.error().message));
    return std::move(*id);
}

std::expected<CheckpointContext, DbError> hash_id(std::string_view source_id, std::string_view target_id,
                                                  std::string_view descriptor) {
    std::string input;
    input.reserve(source_id.size() + target_id.size() + descriptor.size() + 2);
    input.append(source_id);
    // The separator keeps the ids apart: "ab" with "c" and "a" with "bc" would otherwise hash
    // alike.
    input.push_back('\0');
    input.append(target_id);
    input.push_back('\0');
    input.append(descriptor);
    TRY_ASSIGN(session, new_session_id());
    return CheckpointContext{common::md5_hex(input), std::move(session), false};
}

std::expected<ReplicationIdentity, DbError> filter_descriptor(std::string_view source_id, std::string_view target_id,
                                                              const std::optional<ReplicationFilter>& filter) {
    if (source_id == target_id) {
        std::string warning = "the source and the target report the same database id (";
        warning.append(source_id);
        warning.append(
            "), so their replication checkpoints cannot be told apart: replicating without checkpoints (every run "
            "scans the whole changes feed); give each database a distinct Adapter::id");
        return ReplicationIdentity{{std::move(warning)}, std::nullopt};
    }
    TRY_ASSIGN(context, hash_id(source_id, target_id, descriptor_text(filter)));
    return ReplicationIdentity{{}, std::move(context)};
}

}  // namespace dorvikdb::replication
