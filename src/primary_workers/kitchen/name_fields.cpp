/*
 * Copies the text `name` out of each JSON object in a list, in source order; both public functions
 * share one loop and differ only in whether an empty name is kept.
 */
#include "primary_workers/kitchen/name_fields.hpp"

#include <boost/json/object.hpp>

namespace tezgaro::primary_workers::kitchen {

namespace {

enum class EmptyNames { keep, skip };

std::vector<std::string> names_of(std::span<const boost::json::value> values, EmptyNames empty) {
    std::vector<std::string> out;
    for (const auto& value : values) {
        const auto* object = value.if_object();
        const auto* member = object != nullptr ? object->if_contains("name") : nullptr;
        const auto* name = member != nullptr ? member->if_string() : nullptr;
        // A value that is not an object, a missing name and a name that is not a text all arrive
        // here as a null pointer.
        if (name == nullptr || (name->empty() && empty == EmptyNames::skip)) continue;
        out.emplace_back(name->data(), name->size());
    }
    return out;
}

}  // namespace

std::vector<std::string> collect_name_fields(std::span<const boost::json::value> values) {
    return names_of(values, EmptyNames::keep);
}

std::vector<std::string> printer_names(std::span<const boost::json::value> printers) {
    return names_of(printers, EmptyNames::skip);
}

}  // namespace tezgaro::primary_workers::kitchen
