// The media type of a file name, by its extension: what an attachment stored without a content type is served as.
#pragma once

#include <string_view>

namespace dorvikdb::server {

inline constexpr std::string_view OCTET_STREAM = "application/octet-stream";

// The extension is the text after the last "." of the last component ("/" and "\" separate components), unless
// that "." begins the component or the component is ".."; compared without regard to ASCII case.
std::string_view media_type_for_name(std::string_view name);

}  // namespace dorvikdb::server
