/*
 * Reads typed values out of event documents without throwing: member walks to a value, and the
 * other functions turn a missing value or a wrong kind into an empty result.
 */
#include "primary_workers/check_fold/event_fields.hpp"

#include <boost/json/object.hpp>

#include <limits>

namespace tezgaro::primary_workers {

// Stops with null at the first step that is not an object or lacks the name. A member holding JSON
// null is still found, so the pointer is then not null.
const boost::json::value* member(const boost::json::value& doc, std::initializer_list<std::string_view> path) {
    const boost::json::value* v = &doc;
    for (const std::string_view name : path) {
        const auto* object = v->if_object();
        if (object == nullptr) return nullptr;
        v = object->if_contains(name);
        if (v == nullptr) return nullptr;
    }
    return v;
}

std::optional<std::string_view> text_of(const boost::json::value* v) {
    if (v == nullptr || !v->is_string()) return std::nullopt;
    return std::string_view(v->get_string());
}

std::string_view text_or_empty(const boost::json::value* v) { return text_of(v).value_or(std::string_view()); }

std::optional<double> number_of(const boost::json::value* v) {
    if (v == nullptr) return std::nullopt;
    if (v->is_double()) return v->get_double();
    if (v->is_int64()) return static_cast<double>(v->get_int64());
    // Integers beyond 2^53 can lose their low digits here, so exact amounts must be read from the
    // value itself.
    if (v->is_uint64()) return static_cast<double>(v->get_uint64());
    return std::nullopt;
}

std::optional<int64_t> schema_version(const boost::json::value& event) {
    const auto* v = member(event, {"schemaVersion"});
    if (v == nullptr) return std::nullopt;
    if (v->is_int64() && v->get_int64() >= 0) return v->get_int64();
    if (v->is_uint64()) {
        constexpr auto MAX = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
        // Clamping first keeps the cast within the signed range.
        return static_cast<int64_t>(std::min(v->get_uint64(), MAX));
    }
    return std::nullopt;
}

}  // namespace tezgaro::primary_workers
