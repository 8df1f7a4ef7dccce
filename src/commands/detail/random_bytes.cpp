#include "commands/detail/random_bytes.hpp"

#include <openssl/err.h>
#include <openssl/rand.h>

#include <climits>

namespace tezgaro::commands::detail {

namespace {

class OsRandomSource final : public RandomSource {
public:
    std::expected<void, std::string> fill(std::span<uint8_t> out) override {
        if (out.size() > INT_MAX) return std::unexpected(std::string("istenen bayt sayısı çok büyük"));
        if (RAND_bytes(out.data(), static_cast<int>(out.size())) == 1) return {};
        char text[256] = {};
        ERR_error_string_n(ERR_get_error(), text, sizeof text);
        return std::unexpected(std::string(text));
    }
};

}  // namespace

RandomSource& os_random_source() {
    static OsRandomSource source;
    return source;
}

}  // namespace tezgaro::commands::detail
