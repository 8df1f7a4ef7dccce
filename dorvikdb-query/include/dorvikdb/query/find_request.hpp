// The find request as a client sends it: the body record, the bookmark that names the next page, the
// effective skip and limit, and the find and explain replies. The routes only add the database check.
#pragma once

#include "dorvikdb/error.hpp"
#include "dorvikdb/find.hpp"
#include "dorvikdb/query/index_rows.hpp"

#include <common/record.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace dorvikdb {

inline constexpr uint64_t FIND_DEFAULT_LIMIT = 25;

// A sort element as the body gives it: a text or an object, checked by the strict sort-entry rules.
struct CheckedSortEntry {
    SortEntry entry;
};

// The body record of the find and explain routes; other members are read past.
struct FindOptionsBody {
    boost::json::value selector;
    std::optional<std::vector<std::string>> fields;
    std::optional<std::vector<CheckedSortEntry>> sort;
    std::optional<uint64_t> limit;
    std::optional<uint64_t> skip;

    FindOptions into_options() &&;
};

constexpr auto json_record(std::type_identity<FindOptionsBody>) {
    using namespace common::json::fields;
    return common::json::record<FindOptionsBody>(
        "FindOptions", required("selector", &FindOptionsBody::selector), optional("fields", &FindOptionsBody::fields),
        optional("sort", &FindOptionsBody::sort), optional("limit", &FindOptionsBody::limit),
        optional("skip", &FindOptionsBody::skip));
}

std::string encode_bookmark(uint64_t skip);
// Strict: a string of unpadded url-safe base64 of a JSON object whose "skip" is an unsigned 64-bit integer.
std::optional<uint64_t> decode_bookmark(const boost::json::value& bookmark);

// The refusal a find route writes itself: 400 {"error": "invalid_bookmark", "reason": ...}.
struct InvalidBookmark {
    boost::json::value bookmark;
    std::string reason() const;  // "Invalid bookmark value: <bookmark as compact JSON>"
    boost::json::value body() const;
};
using FindRefusal = std::variant<DbError, InvalidBookmark>;

struct FindRequest {
    FindOptions options;  // skip and limit are the effective ones
    bool had_bookmark = false;
};

// The find body read as a generic JSON value: selector presence, the bookmark, the record, skip and limit.
std::expected<FindRequest, FindRefusal> read_find_request(boost::json::value body);
// The error of a failed record read: a sort entry's refusal as it is, anything else behind "invalid query: ".
DbError find_options_error(const common::json::ReadError& error);
// The bookmark of a reply of `docs` documents: "nil" for an empty first page.
std::expected<std::string, DbError> find_bookmark(std::size_t docs, const FindRequest& request);
// {"bookmark", "docs"}.
std::expected<boost::json::value, DbError> find_reply(std::vector<boost::json::value> docs, const FindRequest& request);

struct ExplainIndex {
    std::optional<std::string> ddoc;
    std::string name;
    std::string type;  // "json" or "special"
    std::vector<SortEntry> fields;

    static ExplainIndex all_docs();
};

// The index that a find with this selector starts from (read under the registry lock by the caller).
ExplainIndex explain_index(const IndexMap& indexes, const boost::json::value& selector);
// {"dbname", "fields", "index", "selector"}, the selector as sent.
boost::json::value explain_reply(std::string_view dbname, const ExplainIndex& index, const FindOptions& options);

}  // namespace dorvikdb

template <>
struct common::json::Codec<dorvikdb::CheckedSortEntry> {
    template <class S>
    static Status read(S& src, dorvikdb::CheckedSortEntry& out) {
        auto value = src.take();
        if (!value) return std::unexpected(std::move(value.error()));
        if (auto checked = dorvikdb::parse_sort_field(*value); !checked) {
            auto refusal = src.fail(checked.error().detail());
            refusal.kind = ReadErrorKind::value_rule;
            refusal.rule = static_cast<int>(checked.error().code());
            return std::unexpected(std::move(refusal));
        }
        out.entry = std::move(*value);
        return {};
    }
    static void write(std::string& out, const dorvikdb::CheckedSortEntry& value) { json::write(out, value.entry); }
};
