/*
 * Turns the JSON body of a find request into FindOptions and builds the JSON replies for find and
 * explain. read_find_request takes the bookmark out of the body, decodes the rest and folds the
 * bookmark's offset into skip, so later steps see one combined skip. After the find has run,
 * find_reply needs that same FindRequest: find_bookmark adds the number of returned documents to
 * its skip and encodes the sum as the next bookmark. explain_index and explain_reply describe the
 * index choice without running a find.
 */
#include "dorvikdb/query/find_request.hpp"

#include "dorvikdb/query/selector.hpp"

#include <common/base64.hpp>
#include <common/json.hpp>

#include <limits>

namespace dorvikdb {

namespace json = boost::json;

namespace {

DbError skip_overflow() {
    return DbError::bad_request("bookmark offset plus skip exceeds " +
                                std::to_string(std::numeric_limits<uint64_t>::max()));
}

// Plain unsigned addition would wrap silently and send a page near the maximum back to the first
// documents, so an overflow becomes a bad-request error.
std::expected<uint64_t, DbError> checked_add(uint64_t a, uint64_t b) {
    uint64_t sum = 0;
    if (__builtin_add_overflow(a, b, &sum)) return std::unexpected(skip_overflow());
    return sum;
}

json::array ordered_json(const std::vector<SortEntry>& entries) { return json::array(entries.begin(), entries.end()); }

}  // namespace

// Uses the body up: its selector and sort entries are moved out. An absent sort stays absent,
// while an empty one becomes an empty list.
FindOptions FindOptionsBody::into_options() && {
    FindOptions options;
    options.selector = std::move(selector);
    if (fields) options.fields = SortFields(fields->begin(), fields->end());
    if (sort) {
        options.sort.emplace();
        for (auto& checked : *sort) options.sort->push_back(std::move(checked.entry));
    }
    options.limit = limit;
    options.skip = skip;
    return options;
}

std::string encode_bookmark(uint64_t skip) {
    return common::base64url_encode(R"({"skip":)" + std::to_string(skip) + "}");
}

// Undoes encode_bookmark: the base64url form of {"skip":25} gives 25. Members other than skip are
// ignored.
std::optional<uint64_t> decode_bookmark(const json::value& bookmark) {
    const auto* text = bookmark.if_string();
    if (text == nullptr) return std::nullopt;
    const auto bytes = common::base64url_decode(*text);
    if (!bytes) return std::nullopt;
    const auto parsed = common::json::parse(*bytes);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto* skip = parsed->get_object().if_contains("skip");
    if (skip == nullptr) return std::nullopt;
    if (skip->is_uint64()) return skip->get_uint64();
    // Boost.JSON keeps signed and unsigned integers as separate kinds, so both are read. A
    // negative number or a fraction falls through to nullopt.
    if (skip->is_int64() && skip->get_int64() >= 0) return static_cast<uint64_t>(skip->get_int64());
    return std::nullopt;
}

std::string InvalidBookmark::reason() const { return "Invalid bookmark value: " + compact_json(bookmark); }

json::value InvalidBookmark::body() const {
    json::object out;
    out["error"] = "invalid_bookmark";
    out["reason"] = reason();
    return out;
}

DbError find_options_error(const common::json::ReadError& error) {
    // For a value_rule error the rule number is itself a DbErrorKind, so the cast keeps the
    // specific kind; other read errors become a bad request.
    if (error.kind == common::json::ReadErrorKind::value_rule)
        return DbError(static_cast<DbErrorKind>(error.rule), error.text());
    return DbError::bad_request("invalid query: " + error.text());
}

std::expected<FindRequest, FindRefusal> read_find_request(json::value body) {
    auto* object = body.if_object();
    if (object == nullptr || !object->contains("selector"))
        return std::unexpected(DbError(DbErrorKind::MissingRequiredKey, "Missing required key: selector"));
    FindRequest request;
    uint64_t offset = 0;
    if (const auto it = object->find("bookmark"); it != object->end()) {
        // The value is moved out before erase destroys it, and the member is gone before the body
        // is decoded as FindOptionsBody. A null bookmark counts as none given.
        json::value bookmark = std::move(it->value());
        object->erase(it);
        if (!bookmark.is_null()) {
            const auto decoded = decode_bookmark(bookmark);
            if (!decoded) return std::unexpected(InvalidBookmark{std::move(bookmark)});
            offset = *decoded;
            request.had_bookmark = true;
        }
    }
    auto record = common::json::decode_value<FindOptionsBody>(body, common::json::UNLIMITED_DEPTH);
    if (!record) return std::unexpected(find_options_error(record.error()));
    request.options = std::move(*record).into_options();
    // A bookmark at 25 with a skip of 5 makes the find start at 30.
    auto skip = checked_add(offset, request.options.skip.value_or(0));
    if (!skip) return std::unexpected(skip.error());
    request.options.skip = *skip;
    request.options.limit = request.options.limit.value_or(FIND_DEFAULT_LIMIT);
    return request;
}

std::expected<std::string, DbError> find_bookmark(std::size_t docs, const FindRequest& request) {
    // With a bookmark in the request, an empty page still encodes one, equal to the skip just
    // used. A skip of 30 and 25 documents give 55.
    if (docs == 0 && !request.had_bookmark) return std::string("nil");
    auto next = checked_add(request.options.skip.value_or(0), docs);
    if (!next) return std::unexpected(next.error());
    return encode_bookmark(*next);
}

std::expected<json::value, DbError> find_reply(std::vector<json::value> docs, const FindRequest& request) {
    auto bookmark = find_bookmark(docs.size(), request);
    if (!bookmark) return std::unexpected(bookmark.error());
    json::object reply;
    reply["bookmark"] = std::move(*bookmark);
    reply["docs"] = json::array(std::make_move_iterator(docs.begin()), std::make_move_iterator(docs.end()));
    return reply;
}

ExplainIndex ExplainIndex::all_docs() { return {std::nullopt, "_all_docs", "special", {}}; }

ExplainIndex explain_index(const IndexMap& indexes, const json::value& selector) {
    const auto key = choose_index(indexes, selector);
    if (!key) return ExplainIndex::all_docs();
    const auto it = indexes.find(*key);
    // A key that is not in the map gets the _all_docs description, so end() is never dereferenced.
    if (it == indexes.end()) return ExplainIndex::all_docs();
    return {it->second.ddoc, it->second.name, "json", it->second.fields};
}

json::value explain_reply(std::string_view dbname, const ExplainIndex& index, const FindOptions& options) {
    json::object def;
    def["fields"] = ordered_json(index.fields);
    json::object described;
    // Absent values are written as JSON null, here for an index without a design document and
    // below for a find without a field list, so both members are always present.
    described["ddoc"] = index.ddoc ? json::value(*index.ddoc) : json::value();
    described["def"] = std::move(def);
    described["name"] = index.name;
    described["type"] = index.type;
    json::object reply;
    reply["dbname"] = dbname;
    reply["fields"] =
        options.fields ? json::value(json::array(options.fields->begin(), options.fields->end())) : json::value();
    reply["index"] = std::move(described);
    reply["selector"] = options.selector;
    return reply;
}

}  // namespace dorvikdb
