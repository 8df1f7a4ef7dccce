// tezgaro-embed: writes the front end's build output into the program. Every file of the dist folder becomes one
// row {request path, Brotli-compressed bytes, plain size, MIME type} of a generated C++ source, and the page's
// content-security policy is computed from the same rows: one hash source per script, over the bytes the scheme
// will serve. Run by the build, never installed.
//
//   tezgaro-embed --dist DIR --out FILE.cpp --policy-out FILE.txt [--connect-src SOURCE]...
#include "lib/asset_codec.hpp"

#include <openssl/evp.h>
#include <openssl/sha.h>

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace {

namespace fs = std::filesystem;
using tezgaro::lib::Asset;

struct Options {
    fs::path dist;
    fs::path out;
    fs::path policy_out;
    std::vector<std::string> connect_sources;
};

struct Row {
    std::string path;
    std::string plain;
    Asset asset;
};

// Served types by file extension; a file of another kind stops the build, so nothing is shipped with a type
// the web view would guess.
constexpr std::array<std::pair<std::string_view, std::string_view>, 17> MIME_TYPES = {{
    {".html", "text/html"},
    {".js", "text/javascript"},
    {".mjs", "text/javascript"},
    {".css", "text/css"},
    {".json", "application/json"},
    {".map", "application/json"},
    {".webmanifest", "application/manifest+json"},
    {".svg", "image/svg+xml"},
    {".png", "image/png"},
    {".ico", "image/x-icon"},
    {".jpg", "image/jpeg"},
    {".woff", "font/woff"},
    {".woff2", "font/woff2"},
    {".ttf", "font/ttf"},
    {".eot", "application/vnd.ms-fontobject"},
    {".txt", "text/plain"},
    {".wav", "audio/wav"},
}};

std::optional<std::string_view> mime_of(const fs::path& file) {
    const std::string extension = file.extension().string();
    for (const auto& [ext, mime] : MIME_TYPES) {
        if (ext == extension) return mime;
    }
    return std::nullopt;
}

[[noreturn]] void fail(const std::string& text) {
    std::fprintf(stderr, "tezgaro-embed: %s\n", text.c_str());
    std::exit(1);
}

Options read_options(int argc, char** argv) {
    Options options;
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (i + 1 >= argc) fail(std::string(name) + " needs a value");
        const char* value = argv[++i];
        if (name == "--dist")
            options.dist = value;
        else if (name == "--out")
            options.out = value;
        else if (name == "--policy-out")
            options.policy_out = value;
        else if (name == "--connect-src")
            options.connect_sources.emplace_back(value);
        else
            fail("unknown option " + std::string(name));
    }
    if (options.dist.empty() || options.out.empty() || options.policy_out.empty()) {
        fail("usage: tezgaro-embed --dist DIR --out FILE.cpp --policy-out FILE.txt [--connect-src SOURCE]...");
    }
    return options;
}

std::string read_file(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) fail("cannot read " + file.string());
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return std::move(bytes).str();
}

std::vector<Row> read_dist(const fs::path& dist) {
    std::error_code error;
    if (!fs::is_directory(dist, error)) fail(dist.string() + " is not a folder (run `npm --prefix ui run build`)");
    std::vector<Row> rows;
    for (const auto& entry : fs::recursive_directory_iterator(dist)) {
        if (entry.is_symlink()) fail(entry.path().string() + " is a symbolic link");
        if (entry.is_directory()) continue;
        if (!entry.is_regular_file()) fail(entry.path().string() + " is not a regular file");
        const auto mime = mime_of(entry.path());
        if (!mime) fail(entry.path().string() + ": no served type for this kind of file");
        Row row{"/" + entry.path().lexically_relative(dist).generic_string(), read_file(entry.path()), {}};
        row.asset = tezgaro::lib::make_asset(row.plain, std::string(*mime));
        rows.push_back(std::move(row));
    }
    std::sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.path < b.path; });
    if (std::none_of(rows.begin(), rows.end(), [](const Row& r) { return r.path == "/index.html"; })) {
        fail(dist.string() + " has no index.html, the page the window opens");
    }
    return rows;
}

std::string sha256_base64(std::string_view bytes) {
    std::array<unsigned char, SHA256_DIGEST_LENGTH> digest{};
    SHA256(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), digest.data());
    std::array<unsigned char, 4 * ((SHA256_DIGEST_LENGTH + 2) / 3) + 1> text{};
    const int size = EVP_EncodeBlock(text.data(), digest.data(), static_cast<int>(digest.size()));
    return std::string(reinterpret_cast<const char*>(text.data()), static_cast<size_t>(size));
}

std::string content_security_policy(const std::vector<Row>& rows, const std::vector<std::string>& connect) {
    std::string scripts = "'self'";
    for (const auto& row : rows) {
        if (row.asset.mime == "text/javascript") scripts += " 'sha256-" + sha256_base64(row.plain) + "'";
    }
    std::string connects = "'self' ipc: http://ipc.localhost http:";
    for (const auto& source : connect) connects += " " + source;
    return "default-src 'self'; script-src " + scripts +
        "; style-src 'self' 'unsafe-inline'; img-src 'self' data:; font-src 'self' data:; connect-src " + connects +
        "; base-uri 'self'; form-action 'none'; object-src 'none'";
}

// A C++ string literal of any bytes, cut into lines; octal escapes always have three digits, so the next byte
// can never join one.
void write_literal(std::ostream& out, std::string_view bytes) {
    constexpr size_t LINE = 100;
    out << "\n    \"";
    size_t column = 0;
    for (const unsigned char c : bytes) {
        if (column >= LINE) {
            out << "\"\n    \"";
            column = 0;
        }
        if (c == '"' || c == '\\') {
            out << '\\' << c;
            column += 2;
        } else if (c >= 0x20 && c < 0x7f && c != '?') {
            out << c;
            ++column;
        } else {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\%03o", c);
            out << escape;
            column += 4;
        }
    }
    out << '"';
}

std::string generated_source(const std::vector<Row>& rows, const std::string& policy) {
    std::ostringstream out;
    out << "// Written by tezgaro-embed from the front end's build output; rebuilt with it, never edited.\n"
           "#include \"lib/embedded_assets_private.hpp\"\n\nnamespace tezgaro::lib {\n\nnamespace {\n\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out << "// " << rows[i].path << "\nconstexpr char STORED_" << i << "[] =";
        write_literal(out, rows[i].asset.stored);
        out << ";\n\n";
    }
    out << "constexpr EmbeddedAsset ASSETS[] = {\n";
    for (size_t i = 0; i < rows.size(); ++i) {
        out << "    {";
        write_literal(out, rows[i].path);
        out << ", {STORED_" << i << ", sizeof STORED_" << i << " - 1}, " << rows[i].asset.plain_size << ", \""
            << rows[i].asset.mime << "\"},\n";
    }
    out << "};\n\nconstexpr std::string_view POLICY =";
    write_literal(out, policy);
    out << ";\n\n}  // namespace\n\n"
           "std::span<const EmbeddedAsset> embedded_assets() { return ASSETS; }\n"
           "std::string_view embedded_content_security_policy() { return POLICY; }\n\n"
           "}  // namespace tezgaro::lib\n";
    return std::move(out).str();
}

// Through a temporary file and a rename, so a failed run leaves the previous output whole; an output that would
// not change is left alone, so that a front-end build with the same files recompiles nothing.
void write_file(const fs::path& file, const std::string& text) {
    std::error_code error;
    if (fs::is_regular_file(file, error) && read_file(file) == text) return;
    fs::create_directories(file.parent_path());
    const fs::path temporary = file.string() + ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << text;
        out.flush();
        if (!out) fail("cannot write " + temporary.string());
    }
    fs::rename(temporary, file);
}

}  // namespace

int main(int argc, char** argv) {
    const Options options = read_options(argc, argv);
    const auto rows = read_dist(options.dist);
    const std::string policy = content_security_policy(rows, options.connect_sources);
    write_file(options.out, generated_source(rows, policy));
    write_file(options.policy_out, policy + "\n");
    return 0;
}
