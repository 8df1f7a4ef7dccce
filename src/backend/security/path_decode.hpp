// The hub's one view of a request path: the strict percent-decoding its checks decide on, and the form
// decoding of query values.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::backend::security {

// Every "%XY" becomes its byte, "+" stays; a short or non-hex escape, or a result that is not UTF-8, gives none.
std::optional<std::string> percent_decode_path(std::string_view text);

// A query value of a form: every "+" a blank, then `percent_decode_path`.
std::optional<std::string> plus_to_space(std::string_view text);

}  // namespace tezgaro::backend::security
