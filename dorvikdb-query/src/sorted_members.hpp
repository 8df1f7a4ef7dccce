// Object members in ascending byte order of their names: the order in which selectors, sort entries and
// index definitions read objects, whatever order the text gave them in.
#pragma once

#include <boost/json/object.hpp>

#include <algorithm>
#include <vector>

namespace dorvikdb {

inline std::vector<const boost::json::key_value_pair*> sorted_members(const boost::json::object& object) {
    std::vector<const boost::json::key_value_pair*> members;
    members.reserve(object.size());
    for (const auto& member : object) members.push_back(&member);
    std::sort(members.begin(), members.end(), [](const auto* a, const auto* b) { return a->key() < b->key(); });
    return members;
}

// The member with the smallest name; null for an empty object.
inline const boost::json::key_value_pair* first_member(const boost::json::object& object) {
    const boost::json::key_value_pair* first = nullptr;
    for (const auto& member : object) {
        if (first == nullptr || member.key() < first->key()) first = &member;
    }
    return first;
}

}  // namespace dorvikdb
