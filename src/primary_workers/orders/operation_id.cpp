/*
 * Derives repeatable ids by hashing a JSON array of the parts and cutting the digest to fit behind
 * the prefix. The quotes and commas keep the parts apart, so "ab","c" and "a","bc" give different
 * input.
 */
#include "primary_workers/orders/operation_id_private.hpp"

#include <common/hex.hpp>
#include <common/json.hpp>

namespace tezgaro::primary_workers::orders {

std::string operation_id_input(std::span<const std::string_view> parts) {
    std::string out = "[";
    for (size_t i = 0; i < parts.size(); ++i) {
        if (i > 0) out.push_back(',');
        common::json::write_string(out, parts[i]);
    }
    out.push_back(']');
    return out;
}

std::string stable_operation_id(std::string_view prefix, std::span<const std::string_view> parts) {
    const std::string digest = common::sha256_hex(operation_id_input(parts));
    std::string out(prefix);
    // A two-byte prefix takes 62 digits. The test also keeps the unsigned subtraction from
    // wrapping.
    if (prefix.size() < digest.size()) out.append(digest, 0, digest.size() - prefix.size());
    return out;
}

std::string stable_operation_id(std::string_view prefix, std::initializer_list<std::string_view> parts) {
    return stable_operation_id(prefix, std::span<const std::string_view>(parts.begin(), parts.size()));
}

}  // namespace tezgaro::primary_workers::orders
