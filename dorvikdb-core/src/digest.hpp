// MD5 as the document model needs it: revision hashes and attachment digests.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb::detail {

class Md5 {
public:
    Md5();
    ~Md5();
    Md5(const Md5&) = delete;
    Md5& operator=(const Md5&) = delete;
    void update(std::string_view bytes);
    std::array<unsigned char, 16> finish();

private:
    void* ctx_;
};

}  // namespace dorvikdb::detail
