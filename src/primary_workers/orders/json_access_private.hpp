// Members of the order documents as the planners read them: a missing member and one of another kind are alike.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers::orders {

inline const boost::json::value* member_of(const boost::json::value& doc, std::string_view name) {
    const auto* obj = doc.if_object();
    return obj ? obj->if_contains(name) : nullptr;
}

inline std::optional<std::string_view> text_of(const boost::json::value& doc, std::string_view name) {
    const auto* found = member_of(doc, name);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

inline std::optional<std::string_view> non_empty_text_of(const boost::json::value& doc, std::string_view name) {
    auto found = text_of(doc, name);
    if (found && found->empty()) return std::nullopt;
    return found;
}

// An integer of either integer form that fits a signed 64-bit integer.
inline std::optional<int64_t> int64_of(const boost::json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_int64()) return value->get_int64();
    if (value->is_uint64() && value->get_uint64() <= static_cast<uint64_t>(INT64_MAX))
        return static_cast<int64_t>(value->get_uint64());
    return std::nullopt;
}

// A non-negative integer (the reader keeps the ones that fit as signed), or an unsigned one above that.
inline std::optional<uint64_t> uint64_of(const boost::json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<uint64_t>(value->get_int64());
    return std::nullopt;
}

// A number of any form as a double.
inline std::optional<double> number_of(const boost::json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_double()) return value->get_double();
    if (value->is_int64()) return static_cast<double>(value->get_int64());
    if (value->is_uint64()) return static_cast<double>(value->get_uint64());
    return std::nullopt;
}

}  // namespace tezgaro::primary_workers::orders
