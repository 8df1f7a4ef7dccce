// MD5 as the document model needs it: revision hashes and attachment digests.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb::detail {

// Computed here rather than through the crypto library's context: a revision hash digests a few hundred
// bytes, and a library context costs an allocation, a copy and a free per hash besides the digest itself.
class Md5 {
public:
    Md5() = default;
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view bytes);
    std::array<unsigned char, 16> finish();

private:
    void blocks(const unsigned char* data, std::size_t count);

    std::array<uint32_t, 4> state_{0x67452301, 0xefcdab89, 0x98badcfe, 0x10325476};
    uint64_t length_ = 0;  // bytes taken so far
    std::array<unsigned char, 64> pending_{};
    std::size_t pending_size_ = 0;
};

std::string to_hex(const std::array<unsigned char, 16>& digest);

}  // namespace dorvikdb::detail
