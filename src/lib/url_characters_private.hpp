// The characters no opened link and no hand-off URL may hold.
#pragma once

#include <string_view>

namespace tezgaro::lib {

// True when the UTF-8 text holds a control character (U+0000 to U+001F, U+007F to U+009F), a white-space
// character (tab, line feed, vertical tab, form feed, carriage return, space, U+0085, U+00A0, U+1680, U+2000 to
// U+200A, U+2028, U+2029, U+202F, U+205F, U+3000), or bytes that are not UTF-8.
bool has_control_or_white_space(std::string_view text);

}  // namespace tezgaro::lib
