/*
 * Finds how deep JSON text nests in one pass that counts brackets outside strings, with no parser
 * and no recursion; the other two functions word a refusal for too deep nesting and recognise one
 * by its kind.
 */
#include "common/json_deep.hpp"

namespace common::json {

size_t measure_depth(std::string_view bytes) {
    bool in_string = false;
    bool escaped = false;
    size_t depth = 0;
    size_t deepest = 0;
    for (const char c : bytes) {
        if (in_string) {
            if (escaped) {
                escaped = false;
            } else if (c == '"') {
                in_string = false;
            } else if (c == '\\') {
                escaped = true;
            }
            continue;
        }
        switch (c) {
            case '"':
                in_string = true;
                break;
            case '[':
            case '{':
                if (++depth > deepest) deepest = depth;
                break;
            case ']':
            case '}':
                // A closer with nothing open is ignored, since the unsigned count would wrap to a
                // huge depth: "]][" measures 1.
                if (depth > 0) --depth;
                break;
            default:
                break;
        }
    }
    return deepest;
}

ReadError depth_refusal(size_t depth, size_t max_depth) {
    return ReadError{
        "JSON nested " + std::to_string(depth) + " levels deep exceeds the maximum of " + std::to_string(max_depth), 0,
        0};
}

bool is_depth_limit(const ReadError& error) { return error.kind == ReadErrorKind::depth_limit; }

}  // namespace common::json
