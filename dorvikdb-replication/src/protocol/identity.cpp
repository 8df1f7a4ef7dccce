#include "protocol/identity.hpp"

#include <common/json.hpp>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

namespace dorvikdb::replication {

namespace {

constexpr char HEX[] = "0123456789abcdef";

void append_hex(std::string& out, const unsigned char* bytes, size_t count) {
    for (size_t i = 0; i < count; ++i) {
        out.push_back(HEX[bytes[i] >> 4]);
        out.push_back(HEX[bytes[i] & 0xF]);
    }
}

[[noreturn]] void fail(const char* what) {
    std::fprintf(stderr, "dorvikdb replication: %s\n", what);
    std::abort();
}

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
        return "selector:" + common::json::to_string(f.selector, common::json::MemberOrder::sorted);
    }
    std::string operator()(const ReplicationFilter::Custom&) const { return "custom"; }
};

}  // namespace

std::string descriptor_text(const std::optional<ReplicationFilter>& filter) {
    if (!filter) return "nofilter";
    return std::visit(DescriptorOf{}, filter->kind);
}

std::string new_session_id() {
    std::array<unsigned char, 16> bytes{};
    if (RAND_bytes(bytes.data(), static_cast<int>(bytes.size())) != 1) fail("the system random source failed");
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);
    std::string out;
    out.reserve(36);
    constexpr size_t GROUPS[] = {4, 2, 2, 2, 6};
    size_t at = 0;
    for (size_t g = 0; g < std::size(GROUPS); ++g) {
        if (g > 0) out.push_back('-');
        append_hex(out, bytes.data() + at, GROUPS[g]);
        at += GROUPS[g];
    }
    return out;
}

CheckpointContext hash_id(std::string_view source_id, std::string_view target_id, std::string_view descriptor) {
    std::string input;
    input.reserve(source_id.size() + target_id.size() + descriptor.size() + 2);
    input.append(source_id);
    input.push_back('\0');
    input.append(target_id);
    input.push_back('\0');
    input.append(descriptor);
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int length = 0;
    if (EVP_Digest(input.data(), input.size(), digest.data(), &length, EVP_md5(), nullptr) != 1 || length != 16) {
        fail("MD5 is not available");
    }
    std::string id;
    id.reserve(32);
    append_hex(id, digest.data(), length);
    return CheckpointContext{std::move(id), new_session_id(), false};
}

ReplicationIdentity filter_descriptor(std::string_view source_id, std::string_view target_id,
                                      const std::optional<ReplicationFilter>& filter) {
    if (source_id == target_id) {
        std::string warning = "the source and the target report the same database id (";
        warning.append(source_id);
        warning.append(
            "), so their replication checkpoints cannot be told apart: replicating without checkpoints (every run "
            "scans the whole changes feed); give each database a distinct Adapter::id");
        return ReplicationIdentity{{std::move(warning)}, std::nullopt};
    }
    return ReplicationIdentity{{}, hash_id(source_id, target_id, descriptor_text(filter))};
}

}  // namespace dorvikdb::replication
