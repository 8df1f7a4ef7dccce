// The hub's form decoding of query values; paths decode with `common::percent_decode_path`.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::backend::security {

// A query value of a form: every "+" a blank, then `common::percent_decode_path`.
std::optional<std::string> plus_to_space(std::string_view text);

}  // namespace tezgaro::backend::security
