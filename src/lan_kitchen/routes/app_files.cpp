/*
 * Answers requests for the kitchen web app out of a table of embedded files. serve_kitchen_file
 * fills in the index page for an empty path, refuses paths with empty or dot pieces, looks for an
 * exact match and sets the type and cache headers; the redirect needs no table. No state is kept
 * between calls.
 */
#include "lan_kitchen/routes/app_files.hpp"

#include <ranges>
#include <string>

namespace tezgaro::lan_kitchen {

namespace {

using dorvikdb::server::Reply;

struct ContentType {
    std::string_view extension;
    std::string_view type;
};
constexpr ContentType CONTENT_TYPES[] = {
    {"js", "text/javascript; charset=utf-8"},
    {"mjs", "text/javascript; charset=utf-8"},
    {"css", "text/css; charset=utf-8"},
    {"html", "text/html; charset=utf-8"},
    {"json", "application/json"},
    {"webmanifest", "application/manifest+json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"ico", "image/x-icon"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"crt", "application/x-x509-ca-cert"},
    {"txt", "text/plain; charset=utf-8"},
};
constexpr std::string_view OTHER_CONTENT_TYPE = "application/octet-stream";

constexpr std::string_view HASHED_FOLDER = "assets/";
constexpr std::string_view NO_APP_TEXT = "Mutfak ekranı bu kasa derlemesinde yok.";

// An empty piece comes from a leading, trailing or doubled slash: "a//b" splits into "a", "" and
// "b" and is refused.
bool has_unsafe_piece(std::string_view path) {
    for (const auto piece : std::views::split(path, '/')) {
        const std::string_view text(piece.begin(), piece.end());
        if (text.empty() || text == "." || text == "..") return true;
    }
    return false;
}

Reply empty_reply(uint16_t status) { return Reply{.status = status}; }

}  // namespace

std::string_view kitchen_content_type(std::string_view path) {
    const size_t dot = path.rfind('.');
    // The match is case-sensitive: "assets/app.min.js" gives "js", while "logo.PNG" falls through
    // to the general type. A path without a dot is compared whole.
    const std::string_view extension = dot == std::string_view::npos ? path : path.substr(dot + 1);
    for (const auto& [known, type] : CONTENT_TYPES)
        if (known == extension) return type;
    return OTHER_CONTENT_TYPE;
}

Reply serve_kitchen_file(std::span<const EmbeddedFile> files, std::string_view path) {
    if (path.empty()) path = "index.html";
    // Checked before the empty table, so a refused path gets 404 even in a build without the app.
    if (has_unsafe_piece(path)) return empty_reply(404);
    if (files.empty()) return dorvikdb::server::text_reply(503, std::string(NO_APP_TEXT));
    const auto found = std::ranges::find(files, path, &EmbeddedFile::path);
    if (found == files.end()) return empty_reply(404);
    Reply reply;
    reply.headers.set("Content-Type", std::string(kitchen_content_type(path)));
    // 31536000 seconds are 365 days. With "immutable" a browser does not ask again in that time,
    // so a file under this folder must get a new name whenever its bytes change.
    reply.headers.set("Cache-Control",
                      path.starts_with(HASHED_FOLDER) ? "public, max-age=31536000, immutable" : "no-cache");
    reply.headers.set("X-Content-Type-Options", "nosniff");
    reply.static_body = found->bytes;  // the table lives as long as the program
    return reply;
}

Reply kitchen_app_redirect() {
    Reply reply{.status = 308};
    reply.headers.set("Location", "/kitchen/");
    return reply;
}

}  // namespace tezgaro::lan_kitchen
