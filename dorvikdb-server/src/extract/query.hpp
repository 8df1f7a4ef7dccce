// Query-string records of the routes and the body records of fixed shape. A query record is a struct with a
// field table; `from_query` reads it the way browsers encode forms.
#pragma once

#include <dorvikdb/changes/request.hpp>

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

namespace dorvikdb::server {

// application/x-www-form-urlencoded pairs: "+" is a blank, escapes decoded, bad UTF-8 replaced by U+FFFD.
std::vector<std::pair<std::string, std::string>> parse_form_pairs(std::string_view query);

namespace query_field {
// Ties a parameter name to the member that receives it. The member type M travels with the pointer
// and selects the value reader at compile time.
template <class T, class M>
struct Field {
    std::string_view name;
    M T::*member;
};
// Deduces both types from the member pointer, so the tables need not spell them out.
template <class T, class M>
constexpr Field<T, M> field(std::string_view name, M T::*member) {
    return {name, member};
}
}  // namespace query_field

// Value readers; the error is the text after the member name.
std::expected<bool, std::string> read_query_bool(std::string_view text);
std::expected<uint64_t, std::string> read_query_count(std::string_view text);

namespace detail {
// Converts one value according to the member's type. On failure the member keeps its former value
// and the error lacks the parameter name, which from_query adds.
template <class M>
std::expected<void, std::string> read_member(M& member, std::string_view text) {
    if constexpr (std::is_same_v<M, std::optional<std::string>> || std::is_same_v<M, std::string>) {
        member = std::string(text);
    } else if constexpr (std::is_same_v<M, std::optional<bool>> || std::is_same_v<M, bool>) {
        auto value = read_query_bool(text);
        if (!value) return std::unexpected(value.error());
        member = *value;
    } else {
        // Whatever is neither text nor boolean lands here and is read as an unsigned 64-bit count,
        // so a member of another kind needs a branch of its own above.
        auto value = read_query_count(text);
        if (!value) return std::unexpected(value.error());
        member = *value;
    }
    return {};
}
}  // namespace detail

inline constexpr std::string_view QUERY_REFUSAL = "Failed to deserialize query string: ";

// Reads a record whose members are listed by `T::query_fields()`; the refusal text is the full reason.
template <class T>
std::expected<T, std::string> from_query(std::string_view query) {
    // Parameters that do not occur keep the defaults of the record, so a default is changed in the
    // struct and not here.
    T out{};
    // The table is a compile-time constant, because its size fixes the length of seen and the
    // index sequence below. query_fields() must therefore stay static and constexpr.
    constexpr auto fields = T::query_fields();
    constexpr std::size_t count = std::tuple_size_v<decltype(fields)>;
    bool seen[count] = {};
    for (const auto& [name, value] : parse_form_pairs(query)) {
        std::optional<std::string> failure;
        bool known = false;
        [&]<std::size_t... I>(std::index_sequence<I...>) {
            (
                [&] {
                    const auto& f = std::get<I>(fields);
                    // The fold visits the fields in turn; once one has matched, the remaining
                    // calls return at once. A name that matches no field leaves known false, and
                    // the pair is ignored without an error.
                    if (known || f.name != name) return;
                    known = true;
                    // Repeats are refused rather than letting the last one win: "limit=1&limit=2"
                    // ends with "duplicate field `limit`" after the prefix.
                    if (seen[I]) {
                        failure = "duplicate field `" + std::string(f.name) + "`";
                        return;
                    }
                    seen[I] = true;
                    auto read = detail::read_member(out.*(f.member), value);
                    // Produces texts such as "limit: invalid digit found in string", to which the
                    // prefix is added below.
                    if (!read) failure = std::string(f.name) + ": " + read.error();
                }(),
                ...);
        }
        (std::make_index_sequence<count>{});
        // The first bad pair ends the reading, so later mistakes in the same query are not
        // reported and the partly filled record is discarded.
        if (failure) return std::unexpected(std::string(QUERY_REFUSAL) + *failure);
    }
    return out;
}

// The feed's own parameters, read from the query string.
struct ChangesParams : changes::ChangesParams {
    static constexpr auto query_fields() {
        using query_field::field;
        using P = changes::ChangesParams;
        // The pointers belong to the base struct, yet from_query can apply them to the derived
        // record, since a pointer to a base member works on a derived object. Only members listed
        // in the table can be set from a query.
        return std::tuple{field("since", &P::since),           field("limit", &P::limit),
                          field("descending", &P::descending), field("include_docs", &P::include_docs),
                          field("style", &P::style),           field("conflicts", &P::conflicts),
                          field("doc_ids", &P::doc_ids),       field("filter", &P::filter),
                          field("selector", &P::selector),     field("feed", &P::feed),
                          field("timeout", &P::timeout),       field("heartbeat", &P::heartbeat)};
    }
};

// Optional members keep "not given" apart from an explicit false or 0, which is left to the code
// using the record to interpret.
struct ViewParams {
    // Both spellings of the range keys have members of their own, so "startkey=1&start_key=2" is
    // no duplicate and fills both. The texts are stored after form decoding only; they are not
    // parsed as JSON here.
    std::optional<std::string> key, keys, startkey, start_key, endkey, end_key;
    std::optional<uint64_t> limit, skip;
    std::optional<bool> descending, include_docs, inclusive_end, reduce, group;
    std::optional<uint64_t> group_level;
    std::optional<std::string> stale, update;

    static constexpr auto query_fields() {
        using query_field::field;
        using P = ViewParams;
        // Lookup goes by name, so the order is free, but a member added above without an entry
        // here would stay unset and its parameter would be ignored.
        return std::tuple{field("key", &P::key),
                          field("keys", &P::keys),
                          field("startkey", &P::startkey),
                          field("start_key", &P::start_key),
                          field("endkey", &P::endkey),
                          field("end_key", &P::end_key),
                          field("limit", &P::limit),
                          field("skip", &P::skip),
                          field("descending", &P::descending),
                          field("include_docs", &P::include_docs),
                          field("inclusive_end", &P::inclusive_end),
                          field("reduce", &P::reduce),
                          field("group", &P::group),
                          field("group_level", &P::group_level),
                          field("stale", &P::stale),
                          field("update", &P::update)};
    }
};

// Every member is text; the route converts and checks the values itself.
struct AllDocsParams {
    // Since these are texts, "limit=abc" is accepted at this stage, whereas ViewParams refuses it
    // while reading the query. Duplicates are still refused.
    std::optional<std::string> include_docs, startkey, start_key, endkey, end_key, key, keys, limit, skip, descending,
        inclusive_end, conflicts, update_seq;

    static constexpr auto query_fields() {
        using query_field::field;
        using P = AllDocsParams;
        return std::tuple{field("include_docs", &P::include_docs),
                          field("startkey", &P::startkey),
                          field("start_key", &P::start_key),
                          field("endkey", &P::endkey),
                          field("end_key", &P::end_key),
                          field("key", &P::key),
                          field("keys", &P::keys),
                          field("limit", &P::limit),
                          field("skip", &P::skip),
                          field("descending", &P::descending),
                          field("inclusive_end", &P::inclusive_end),
                          field("conflicts", &P::conflicts),
                          field("update_seq", &P::update_seq)};
    }
};

// The flags are plain booleans, so an absent flag and "false" look the same afterwards. A flag
// needs a value: "revs" alone reads as empty text, which is neither true nor false, and is
// refused.
struct DocGetParams {
    std::optional<std::string> rev;
    bool conflicts = false;
    bool revs = false;
    bool revs_info = false;
    bool latest = false;
    bool attachments = false;
    std::optional<std::string> open_revs;

    static constexpr auto query_fields() {
        using query_field::field;
        using P = DocGetParams;
        return std::tuple{field("rev", &P::rev),
                          field("conflicts", &P::conflicts),
                          field("revs", &P::revs),
                          field("revs_info", &P::revs_info),
                          field("latest", &P::latest),
                          field("attachments", &P::attachments),
                          field("open_revs", &P::open_revs)};
    }
};

// An absent rev leaves the optional empty, while "rev=" gives an empty string; code using it has
// to tell the two apart.
struct RevParams {
    std::optional<std::string> rev;
    static constexpr auto query_fields() { return std::tuple{query_field::field("rev", &RevParams::rev)}; }
};

struct UuidsParams {
    // One is used when the parameter is missing. "count=0" is accepted as 0, and the only upper
    // bound applied while reading is that of the 64-bit type.
    uint64_t count = 1;
    static constexpr auto query_fields() { return std::tuple{query_field::field("count", &UuidsParams::count)}; }
};

// Both flags are off unless the query says "true"; other names in the query are ignored.
struct BulkGetParams {
    bool revs = false;
    bool attachments = false;
    static constexpr auto query_fields() {
        using query_field::field;
        return std::tuple{field("revs", &BulkGetParams::revs), field("attachments", &BulkGetParams::attachments)};
    }
};

}  // namespace dorvikdb::server
