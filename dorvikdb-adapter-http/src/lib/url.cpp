#include "url.hpp"

#include <common/json.hpp>

namespace dorvikdb {

namespace {

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
        c == '_' || c == '~';
}

}  // namespace

std::string join_url(std::string_view base, std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::string out(base);
    out.push_back('/');
    out.append(path);
    return out;
}

std::string percent_encode(std::string_view text) {
    constexpr char HEX[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (is_unreserved(byte)) {
            out.push_back(c);
        } else {
            out.push_back('%');
            out.push_back(HEX[byte >> 4]);
            out.push_back(HEX[byte & 0x0f]);
        }
    }
    return out;
}

std::string encode_doc_id(std::string_view id) {
    for (const std::string_view prefix : {std::string_view("_design/"), std::string_view("_local/")}) {
        if (id.starts_with(prefix)) return std::string(prefix) + percent_encode(id.substr(prefix.size()));
    }
    return percent_encode(id);
}

std::string encode_json_key(std::string_view text) {
    std::string json;
    common::json::write_string(json, text);
    return percent_encode(json);
}

std::string Query::text() const {
    std::string out;
    for (const auto& part : parts_) {
        out.push_back(out.empty() ? '?' : '&');
        out.append(part);
    }
    return out;
}

}  // namespace dorvikdb
