// Ids the Orders worker derives from what it records, so that a repeated run writes the same documents again.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::orders {

// The parts as a compact JSON array of strings (the standard escapes, non-ASCII as it is).
std::string operation_id_input(std::span<const std::string_view> parts);

// `prefix` followed by the first 64 - prefix-length lower-case hex digits of the SHA-256 of the parts' array
// (none when the prefix is 64 bytes or longer).
std::string stable_operation_id(std::string_view prefix, std::span<const std::string_view> parts);
std::string stable_operation_id(std::string_view prefix, std::initializer_list<std::string_view> parts);

}  // namespace tezgaro::primary_workers::orders
