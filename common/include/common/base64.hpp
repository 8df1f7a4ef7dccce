// Strict base64: the padded standard alphabet (attachment data and digests) and the unpadded url-safe
// alphabet (tokens). Decoding refuses anything but the exact canonical form: wrong padding, white space,
// foreign characters and non-zero leftover bits.
#pragma once

#include <expected>
#include <string>
#include <string_view>

namespace common {

struct Base64Error {
    std::string message;
};

std::string base64_encode(std::string_view bytes);
std::expected<std::string, Base64Error> base64_decode(std::string_view text);

struct Base64Decoding {
    // Tolerated where a peer's encoder may leave bits after the last byte set (session cookies).
    bool allow_nonzero_trailing_bits = false;
};

std::string base64url_encode(std::string_view bytes);
std::expected<std::string, Base64Error> base64url_decode(std::string_view text, Base64Decoding options = {});

}  // namespace common
