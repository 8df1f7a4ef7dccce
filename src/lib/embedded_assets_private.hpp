// The front end's build output as the embed tool writes it into the program: one row per file of `ui/dist`, in
// request-path order, and the page's content-security policy computed from the same rows.
#pragma once

#include <cstddef>
#include <span>
#include <string_view>

namespace tezgaro::lib {

struct EmbeddedAsset {
    std::string_view path;    // the request path, "/index.html"
    std::string_view stored;  // Brotli-compressed bytes
    size_t plain_size;
    std::string_view mime;
};

std::span<const EmbeddedAsset> embedded_assets();
std::string_view embedded_content_security_policy();

}  // namespace tezgaro::lib
