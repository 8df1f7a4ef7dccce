/*
 * Turns the update feed's JSON text into a checked Manifest, compares version numbers and builds
 * the feed's address. parse_manifest stops at the first member that fails and returns a text about
 * it, so a returned Manifest has an https address and a size within the limit. It does not test
 * that the version can be compared; is_newer answers false for one that cannot. The signature text
 * is passed on without being examined.
 */
#include "lib/updater/manifest_private.hpp"

#include "common/json.hpp"

#include <boost/json/object.hpp>
#include <boost/url/parse.hpp>

#include <sys/utsname.h>

#include <charconv>

namespace tezgaro::lib::updater {

namespace {

std::string_view trimmed(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

// The largest artifact a feed may announce: far above the program's size, far below what fills a disk.
constexpr uint64_t MAX_ARTIFACT_BYTES = uint64_t{1} << 30;

const boost::json::string* text_member(const boost::json::object& o, std::string_view name) {
    const auto* v = o.if_contains(name);
    return v != nullptr && v->is_string() ? &v->get_string() : nullptr;
}

// The search resumes after the inserted text, so a replacement that itself contains `from` is not
// replaced again and the loop ends. `from` must not be empty.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    for (size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

}  // namespace

std::optional<Version> parse_version(std::string_view text) {
    text = trimmed(text);
    Version version{};
    for (size_t part = 0; part < version.size(); ++part) {
        const auto dot = text.find('.');
        const std::string_view digits = part + 1 < version.size() ? text.substr(0, dot) : text;
        if (part + 1 < version.size() && dot == std::string_view::npos) return std::nullopt;
        // Six digits give at most 999999, which fits uint32_t. With the digit check below,
        // from_chars therefore cannot fail and its result is not tested.
        if (digits.empty() || digits.size() > 6) return std::nullopt;
        for (const char c : digits) {
            if (c < '0' || c > '9') return std::nullopt;
        }
        std::from_chars(digits.data(), digits.data() + digits.size(), version[part]);
        if (part + 1 < version.size()) text.remove_prefix(dot + 1);
    }
    return version;
}

bool is_newer(std::string_view offered, std::string_view installed) {
    const auto a = parse_version(offered);
    const auto b = parse_version(installed);
    // Versions compare number by number from the left: 1.10.0 is newer than 1.9.9, and an equal
    // version is not newer.
    return a && b && *a > *b;
}

std::expected<Manifest, std::string> parse_manifest(std::string_view json) {
    auto parsed = common::json::parse(json);
    if (!parsed) return std::unexpected("JSON değil: " + parsed.error().text());
    if (!parsed->is_object()) return std::unexpected(std::string("bir JSON nesnesi değil"));
    const auto& o = parsed->get_object();
    Manifest manifest;
    const auto* version = text_member(o, "version");
    const auto* url = text_member(o, "url");
    const auto* signature = text_member(o, "signature");
    if (version == nullptr) return std::unexpected(std::string("version yok"));
    if (url == nullptr) return std::unexpected(std::string("url yok"));
    if (signature == nullptr) return std::unexpected(std::string("signature yok"));
    manifest.version = std::string(trimmed(*version));
    // Missing and null notes both stay empty; any other type is an error.
    if (const auto* notes = o.if_contains("notes"); notes != nullptr && !notes->is_null()) {
        if (!notes->is_string()) return std::unexpected(std::string("notes metin değil"));
        manifest.notes = std::string(notes->get_string());
    }
    const auto parsed_url = boost::urls::parse_absolute_uri(*url);
    if (!parsed_url || parsed_url->scheme_id() != boost::urls::scheme::https || parsed_url->host().empty())
        return std::unexpected(std::string("url bir https adresi değil"));
    manifest.url = std::string(*url);
    const auto* size = o.if_contains("size");
    uint64_t bytes = 0;
    // The parser yields int64 where the number fits and uint64 above that range. A text, a
    // fraction, zero or a negative number leaves bytes at 0 and is refused below. The limit
    // itself, 1073741824, passes; one more does not.
    if (size != nullptr && size->is_int64() && size->get_int64() > 0) bytes = static_cast<uint64_t>(size->get_int64());
    if (size != nullptr && size->is_uint64()) bytes = size->get_uint64();
    if (bytes == 0 || bytes > MAX_ARTIFACT_BYTES)
        return std::unexpected(std::string("size 1 ile 1 GiB arasında bir tamsayı değil"));
    manifest.size = bytes;
    manifest.signature = std::string(*signature);
    return manifest;
}

std::string feed_url(std::string_view endpoint, std::string_view target, std::string_view arch) {
    std::string url(endpoint);
    // All occurrences are filled in, and an address without placeholders comes back unchanged.
    replace_all(url, "{{target}}", target);
    replace_all(url, "{{arch}}", arch);
    return url;
}

std::string machine_arch() {
    struct utsname names{};
    // A failed call still gives a usable word, so callers have no error to handle.
    if (::uname(&names) != 0) return "unknown";
    return names.machine;
}

}  // namespace tezgaro::lib::updater
