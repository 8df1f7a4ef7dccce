// Whether a text can stand as an HTTP header value: no control byte but the tab, no DEL. Bytes from 128 on pass.
#pragma once

#include <string_view>

namespace tezgaro::backend {

constexpr bool header_value_safe(std::string_view value) {
    for (const char byte : value) {
        const auto c = static_cast<unsigned char>(byte);
        if ((c < 32 && c != '\t') || c == 127) return false;
    }
    return true;
}

}  // namespace tezgaro::backend
