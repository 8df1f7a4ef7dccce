/*
 * Answers requests for the web UI from a table of files embedded in the program. Both handlers end
 * in `serve_ui_path`, which looks the path up and sends the content with a type chosen by
 * extension, or a page saying the UI is not installed. The table holds one empty placeholder, so a
 * request for any other path gets that page.
 */
#include "routes/handlers.hpp"

#include <algorithm>
#include <array>
#include <utility>

namespace dorvikdb::server::routes {

namespace {

struct UiFile {
    std::string_view path;
    std::string_view content;
};

// The embedded UI files: the web UI is not shipped, only its placeholder.
constexpr std::array<UiFile, 1> UI_FILES{{{".gitkeep", ""}}};

constexpr std::string_view NOT_INSTALLED_PAGE =
    "<!DOCTYPE html>\n"
    "<html>\n"
    "<head><title>DorvikDB</title></head>\n"
    "<body style=\"font-family: sans-serif; max-width: 600px; margin: 80px auto; text-align: center;\">\n"
    "    <h1>Fauxton not installed</h1>\n"
    "    <p>Run <code>bash scripts/download-fauxton</code> to download Fauxton, then rebuild.</p>\n"
    "    <p>The DorvikDB HTTP API is still available at the root URL.</p>\n"
    "</body>\n"
    "</html>";

struct MimeType {
    std::string_view extension;
    std::string_view type;
};

constexpr std::array<MimeType, 14> MIME_TYPES{{
    {"css", "text/css"},
    {"gif", "image/gif"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"map", "application/json"},
    {"png", "image/png"},
    {"svg", "image/svg+xml"},
    {"txt", "text/plain"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
}};

// Without a slash `rfind` gives npos, and npos + 1 wraps to 0, so the whole path is the name.
// "js/app.min.js" gives the name "app.min.js", the extension "js" and "text/javascript". The
// comparison is case-sensitive.
std::string_view mime_type_of(std::string_view path) {
    const std::string_view name = path.substr(path.rfind('/') + 1);
    const auto dot = name.rfind('.');
    // A leading dot starts no extension: ".gitkeep" is sent as "application/octet-stream".
    if (dot == std::string_view::npos || dot == 0) return "application/octet-stream";
    const std::string_view extension = name.substr(dot + 1);
    for (const auto& row : MIME_TYPES) {
        if (row.extension == extension) return row.type;
    }
    return "application/octet-stream";
}

}  // namespace

std::optional<std::string_view> ui_asset_lookup(std::string_view path) {
    for (const auto& file : UI_FILES) {
        // An empty content is still a hit, distinct from the nullopt of a miss.
        if (file.path == path) return file.content;
    }
    return std::nullopt;
}

Reply serve_ui_path(std::string path) {
    std::replace(path.begin(), path.end(), '\\', '/');
    if (auto content = ui_asset_lookup(path)) return text_reply(200, std::string(*content), mime_type_of(path));
    // A miss answers 200 too, so the status does not tell a client whether the asset exists.
    return text_reply(200, std::string(NOT_INSTALLED_PAGE), "text/html; charset=utf-8");
}

awaitable<Reply> get_utils_index(Request&, Context&) { co_return serve_ui_path("index.html"); }

awaitable<Reply> get_utils_asset(Request&, Context& context) { co_return serve_ui_path(context.param("path")); }

}  // namespace dorvikdb::server::routes
