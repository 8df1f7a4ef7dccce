#include "rev_data_key.hpp"

namespace dorvikdb {

std::string rev_data_key(std::string_view doc_id, std::string_view rev) {
    std::string key;
    assign_rev_data_key(key, doc_id, rev);
    return key;
}

void assign_rev_data_key(std::string& key, std::string_view doc_id, std::string_view rev) {
    key.clear();
    key.reserve(doc_id.size() + 1 + rev.size());
    key.append(doc_id);
    key.push_back(REV_DATA_KEY_SEPARATOR);
    key.append(rev);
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
