// The kitchen web app as the hub serves it: files compiled into the program, answered from memory by exact
// path. A request path never reaches the file system.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <span>
#include <string_view>

namespace tezgaro::lan_kitchen {

struct EmbeddedFile {
    std::string_view path;   // relative, "/"-separated
    std::string_view bytes;  // lives as long as the program
};

// The app's files in ascending path order; none in a build without the app.
std::span<const EmbeddedFile> kitchen_app_files();

// The content type of a path, by the text after its last ".".
std::string_view kitchen_content_type(std::string_view path);

// 200 with the file, 404 for an unsafe or unknown path, 503 when the build holds no app.
dorvikdb::server::Reply serve_kitchen_file(std::span<const EmbeddedFile> files, std::string_view path);

// 308 to the app's folder.
dorvikdb::server::Reply kitchen_app_redirect();

}  // namespace tezgaro::lan_kitchen
