// Members of loosely typed documents: a member of another JSON type counts as absent.
#pragma once

#include <boost/json/object.hpp>
#include <boost/json/string.hpp>
#include <boost/json/value.hpp>

#include <initializer_list>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers::kitchen {

inline const boost::json::value* member(const boost::json::value& value, std::string_view key) {
    const auto* object = value.if_object();
    return object == nullptr ? nullptr : object->if_contains(key);
}

// The member at the end of a path of keys ("payload", "tableId").
inline const boost::json::value* member_at(const boost::json::value& value,
                                           std::initializer_list<std::string_view> path) {
    const boost::json::value* at = &value;
    for (const auto key : path)
        if (at = member(*at, key); at == nullptr) return nullptr;
    return at;
}

inline std::optional<std::string_view> text_member(const boost::json::value& value, std::string_view key) {
    const auto* found = member(value, key);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

inline std::optional<std::string_view> text_at(const boost::json::value& value,
                                               std::initializer_list<std::string_view> path) {
    const auto* found = member_at(value, path);
    if (found == nullptr || !found->is_string()) return std::nullopt;
    return std::string_view(found->get_string());
}

}  // namespace tezgaro::primary_workers::kitchen
