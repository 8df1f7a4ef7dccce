#include "rev_data_key.hpp"

#include <cstring>

namespace dorvikdb {

std::string rev_data_key(std::string_view doc_id, std::string_view rev) {
    std::string key;
    assign_rev_data_key(key, doc_id, rev);
    return key;
}

void assign_rev_data_key(std::string& key, std::string_view doc_id, std::string_view rev) {
    // Built once a row in a listing's body lookups: written in place, without a check of the room per piece.
    // The room handed over may be more than asked for (this library passes the grown capacity), so the size
    // written is the key's own.
    const std::size_t size = doc_id.size() + 1 + rev.size();
    key.resize_and_overwrite(size, [&](char* at, std::size_t) {
        std::memcpy(at, doc_id.data(), doc_id.size());
        at[doc_id.size()] = REV_DATA_KEY_SEPARATOR;
        std::memcpy(at + doc_id.size() + 1, rev.data(), rev.size());
        return size;
    });
}

RevDataKeyRange rev_data_key_range(std::string_view doc_id) {
    RevDataKeyRange range{std::string(doc_id), std::string(doc_id)};
    range.from.push_back(REV_DATA_KEY_SEPARATOR);
    range.to.push_back(REV_DATA_KEY_RANGE_END);
    return range;
}

std::optional<std::string_view> rev_data_key_rev(std::string_view key, std::string_view doc_id) {
    if (key.size() <= doc_id.size() || !key.starts_with(doc_id) || key[doc_id.size()] != REV_DATA_KEY_SEPARATOR) {
        return std::nullopt;
    }
    const std::string_view rev = key.substr(doc_id.size() + 1);
    if (rev.find(REV_DATA_KEY_SEPARATOR) != std::string_view::npos) return std::nullopt;
    return rev;
}

}  // namespace dorvikdb
