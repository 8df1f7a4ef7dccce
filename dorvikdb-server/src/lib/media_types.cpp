/*
 * Finds the media type for a file name from its extension, using a table fixed at compile time.
 * The name is cut down to its last path component, the text after the last dot is lower-cased, and
 * a binary search looks for that exact key. Whatever has no usable or known extension gets
 * OCTET_STREAM, so the lookup has no failure result.
 */
#include "lib/media_types.hpp"

#include <common/text.hpp>

#include <algorithm>
#include <array>
#include <string>

namespace dorvikdb::server {

namespace {

// Both views point at string literals, so a type handed out from the table stays valid for the
// whole run.
struct MediaType {
    std::string_view extension;  // lower case
    std::string_view type;
};

// The common registered types, one per extension, sorted by extension for the binary search below.
constexpr std::array<MediaType, 79> MEDIA_TYPES{{
    {"3g2", "video/3gpp2"},
    {"3gp", "video/3gpp"},
    {"7z", "application/x-7z-compressed"},
    {"aac", "audio/aac"},
    {"apng", "image/apng"},
    {"avi", "video/x-msvideo"},
    {"avif", "image/avif"},
    {"bin", "application/octet-stream"},
    {"bmp", "image/bmp"},
    {"bz2", "application/x-bzip2"},
    {"css", "text/css"},
    {"csv", "text/csv"},
    {"doc", "application/msword"},
    {"docx", "application/vnd.openxmlformats-officedocument.wordprocessingml.document"},
    {"eot", "application/vnd.ms-fontobject"},
    {"epub", "application/epub+zip"},
    {"flac", "audio/flac"},
    {"gif", "image/gif"},
    {"gz", "application/gzip"},
    {"heic", "image/heic"},
    {"htm", "text/html"},
    {"html", "text/html"},
    {"ico", "image/x-icon"},
    {"ics", "text/calendar"},
    {"jar", "application/java-archive"},
    {"jpeg", "image/jpeg"},
    {"jpg", "image/jpeg"},
    {"js", "text/javascript"},
    {"json", "application/json"},
    {"jsonld", "application/ld+json"},
    {"jxl", "image/jxl"},
    {"m4a", "audio/mp4"},
    {"md", "text/markdown"},
    {"mid", "audio/midi"},
    {"midi", "audio/midi"},
    {"mjs", "text/javascript"},
    {"mov", "video/quicktime"},
    {"mp3", "audio/mpeg"},
    {"mp4", "video/mp4"},
    {"mpeg", "video/mpeg"},
    {"odp", "application/vnd.oasis.opendocument.presentation"},
    {"ods", "application/vnd.oasis.opendocument.spreadsheet"},
    {"odt", "application/vnd.oasis.opendocument.text"},
    {"oga", "audio/ogg"},
    {"ogg", "audio/ogg"},
    {"ogv", "video/ogg"},
    {"opus", "audio/opus"},
    {"otf", "font/otf"},
    {"pdf", "application/pdf"},
    {"png", "image/png"},
    {"ppt", "application/vnd.ms-powerpoint"},
    {"pptx", "application/vnd.openxmlformats-officedocument.presentationml.presentation"},
    {"rar", "application/vnd.rar"},
    {"rtf", "application/rtf"},
    {"sh", "application/x-sh"},
    {"svg", "image/svg+xml"},
    {"tar", "application/x-tar"},
    {"tif", "image/tiff"},
    {"tiff", "image/tiff"},
    {"ts", "video/mp2t"},
    {"ttf", "font/ttf"},
    {"txt", "text/plain"},
    {"wasm", "application/wasm"},
    {"wav", "audio/wav"},
    {"weba", "audio/webm"},
    {"webm", "video/webm"},
    {"webmanifest", "application/manifest+json"},
    {"webp", "image/webp"},
    {"woff", "font/woff"},
    {"woff2", "font/woff2"},
    {"xhtml", "application/xhtml+xml"},
    {"xls", "application/vnd.ms-excel"},
    {"xlsx", "application/vnd.openxmlformats-officedocument.spreadsheetml.sheet"},
    {"xml", "text/xml"},
    {"xz", "application/x-xz"},
    {"yaml", "application/yaml"},
    {"yml", "application/yaml"},
    {"zip", "application/zip"},
    {"zst", "application/zstd"},
}};

// A row out of order stops the build instead of making the search miss entries. Digits sort before
// letters, so "mp4" comes before "mpeg". Too few rows for the declared size fail as well, since
// the empty ones left at the end sort before "zst". A repeated extension passes, and the search
// then returns its first row.
static_assert(std::is_sorted(MEDIA_TYPES.begin(), MEDIA_TYPES.end(),
                             [](const MediaType& a, const MediaType& b) { return a.extension < b.extension; }));

}  // namespace

// Only the last extension counts: "a/b.tar.gz" gives "gz" and so application/gzip.
std::string_view media_type_for_name(std::string_view name) {
    // Both slash styles separate components. Cutting there first keeps a dot in a directory name
    // out of the search: "dir.d/readme" has no extension.
    const auto separator = name.find_last_of("/\\");
    const std::string_view component = separator == std::string_view::npos ? name : name.substr(separator + 1);
    const auto dot = component.rfind('.');
    // A sole leading dot marks a hidden name, not an extension, so ".png" is not an image, while
    // ".a.png" is.
    if (dot == std::string_view::npos || dot == 0 || component == "..") return OCTET_STREAM;
    const std::string extension = common::lower_ascii(component.substr(dot + 1));
    const auto found =
        std::lower_bound(MEDIA_TYPES.begin(), MEDIA_TYPES.end(), extension,
                         [](const MediaType& row, const std::string& key) { return row.extension < key; });
    // lower_bound gives the first row not less than the key, which need not be a match: "mp5"
    // lands on "mpeg" and "zzz" on the end. A name ending in a dot has an empty key, lands on the
    // first row and is turned down here too.
    if (found == MEDIA_TYPES.end() || found->extension != extension) return OCTET_STREAM;
    return found->type;
}

}  // namespace dorvikdb::server
