// MD5 and standard base64 (RFC 4648, padded) as the document model needs them.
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

std::string to_hex(const std::array<unsigned char, 16>& digest);
std::string base64_encode(std::string_view bytes);
// Refuses missing padding, white space, foreign characters and non-zero leftover bits.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace dorvikdb::detail
