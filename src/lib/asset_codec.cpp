/*
 * Wraps Brotli's one-shot encoder and decoder, with the plain size kept beside the bytes as the
 * check on decoding.
 */
#include "lib/asset_codec.hpp"

#include <brotli/decode.h>
#include <brotli/encode.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace tezgaro::lib {

Asset make_asset(std::string_view plain, std::string mime) {
    std::string stored(BrotliEncoderMaxCompressedSize(plain.size()), '\0');
    // In and out: the buffer's capacity going in, the bytes written coming out, to which the
    // string is then cut.
    size_t size = stored.size();
    if (BrotliEncoderCompress(BROTLI_MAX_QUALITY, BROTLI_DEFAULT_WINDOW, BROTLI_DEFAULT_MODE, plain.size(),
                              reinterpret_cast<const uint8_t*>(plain.data()), &size,
                              reinterpret_cast<uint8_t*>(stored.data())) != BROTLI_TRUE) {
        std::fprintf(stderr, "Brotli sıkıştırması başarısız (%zu bayt)\n", plain.size());
        std::abort();
    }
    stored.resize(size);
    return Asset{std::move(stored), plain.size(), std::move(mime)};
}

bool decode_asset(std::string_view stored, size_t plain_size, std::string& out) {
    // The decoder writes every byte it keeps: filling the buffer with zeros first would only be a second pass.
    bool decoded = false;
    out.resize_and_overwrite(plain_size, [&](char* buffer, size_t capacity) {
        size_t size = capacity;
        const auto result = BrotliDecoderDecompress(stored.size(), reinterpret_cast<const uint8_t*>(stored.data()),
                                                    &size, reinterpret_cast<uint8_t*>(buffer));
        // Both tests are needed: with a recorded size of 10, a stream of 12 bytes does not fit and
        // fails to decode, while one of 8 decodes well and is caught only by its size.
        decoded = result == BROTLI_DECODER_RESULT_SUCCESS && size == plain_size;
        // Returning 0 leaves `out` empty after a failure, so no partly decoded file reaches the
        // caller.
        return decoded ? size : 0;
    });
    return decoded;
}

bool decode_asset(const Asset& asset, std::string& out) { return decode_asset(asset.stored, asset.plain_size, out); }

}  // namespace tezgaro::lib
