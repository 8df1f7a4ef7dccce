/*
 * Wraps the shared quoting helper for message texts; a list is built from the single-text form, so
 * an empty one gives "[]".
 */
#include "quote.hpp"

#include "common/text.hpp"

namespace dorvikdb::upgrade {

std::string quote_text(std::string_view text) {
    std::string out;
    common::append_quoted_for_message(out, text);
    return out;
}

std::string quote_list(const std::vector<std::string>& names) {
    std::string out = "[";
    for (std::size_t i = 0; i < names.size(); ++i) {
        if (i > 0) out += ", ";
        out += quote_text(names[i]);
    }
    out += "]";
    return out;
}

}  // namespace dorvikdb::upgrade
