// The front end's files as the program carries them: Brotli-compressed at build time, decompressed when served.
// The embed tool and the app scheme use the one encoder and decoder here, so a stored file always decodes with
// the settings it was made with.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace tezgaro::lib {

// One front-end file: stored Brotli-compressed, served decompressed.
struct Asset {
    std::string stored;
    size_t plain_size = 0;
    std::string mime;
};

// Compresses `plain` at the encoder's best quality. A failing encoder is a broken build, not a file to ship.
Asset make_asset(std::string_view plain, std::string mime);

// Decompresses a stored asset; false when the bytes do not decode to exactly the recorded size (a truncated or
// longer stream included).
bool decode_asset(const Asset& asset, std::string& out);
bool decode_asset(std::string_view stored, size_t plain_size, std::string& out);

}  // namespace tezgaro::lib
