#include "backend/security/path_decode.hpp"

#include "common/percent.hpp"
#include "common/text.hpp"

#include <algorithm>

namespace tezgaro::backend::security {

std::optional<std::string> percent_decode_path(std::string_view text) {
    auto decoded = common::percent_decode(text, common::PercentDecoding::strict);
    if (!decoded || !common::is_valid_utf8(*decoded)) return std::nullopt;
    return std::move(*decoded);
}

std::optional<std::string> plus_to_space(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return percent_decode_path(spaced);
}

}  // namespace tezgaro::backend::security
