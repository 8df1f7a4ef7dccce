/*
 * Decodes stored JSON that may be deeply nested, as a plain value or as a revision record. Both
 * entry points hand a parsing callback to one shared helper, which passes it on with the decoding
 * thread's name.
 */
#include "deep_json.hpp"

#include <common/json_deep.hpp>

namespace dorvikdb {

namespace cj = common::json;

namespace {

// `decode` receives its depth limit as an argument and must apply that one, not `max_depth`, since
// the library chooses the limit for each call.
template <class T, class Decode>
std::expected<T, cj::ReadError> decode_deep(std::string_view bytes, std::size_t max_depth, Decode decode) {
    return cj::decode_deep<T>(bytes, max_depth, JSON_DECODE_THREAD, decode);
}

}  // namespace

std::size_t measure_json_depth(std::string_view bytes) { return cj::measure_depth(bytes); }

std::expected<boost::json::value, cj::ReadError> decode_deep_value(std::string_view bytes, std::size_t max_depth) {
    return decode_deep<boost::json::value>(bytes, max_depth, [](std::string_view text, std::size_t limit) {
        cj::ReadOptions options;
        options.max_depth = limit;
        return cj::parse(text, options);
    });
}

std::expected<RevDataRecord, cj::ReadError> decode_deep_rev_data(std::string_view bytes, std::size_t max_depth) {
    return decode_deep<RevDataRecord>(bytes, max_depth, [](std::string_view text, std::size_t limit) {
        return RevDataRecord::from_json(text, limit);
    });
}

}  // namespace dorvikdb
