/*
 * Decodes a form's query value, turning pluses into blanks before percent decoding, so an escaped
 * %2B still comes out as a plus.
 */
#include "backend/security/path_decode.hpp"

#include "common/percent.hpp"

#include <algorithm>

namespace tezgaro::backend::security {

std::optional<std::string> plus_to_space(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return common::percent_decode_path(spaced);
}

}  // namespace tezgaro::backend::security
