// A document in memory, its JSON forms (strict for writers, lenient for peers), attachments and the
// hash that names a new revision.
#pragma once

#include "dorvikdb/error.hpp"
#include "dorvikdb/revision.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

inline constexpr std::size_t MAX_DOC_DEPTH = 1000;

struct Attachment {
    std::string content_type = "application/octet-stream";
    std::string digest;
    uint64_t length = 0;
    uint64_t revpos = 0;  // 0: none recorded, never written
    std::optional<std::string> encoding;
    std::optional<uint64_t> encoded_length;
    std::optional<std::string> data;  // decoded bytes of inline data
    bool stub = true;

    friend bool operator==(const Attachment&, const Attachment&) = default;
};

// Ordered by name, which is the order the revision hash and the JSON form need.
using Attachments = std::map<std::string, Attachment>;

struct Document {
    std::string id;
    std::optional<Revision> rev;
    boost::json::value body = boost::json::object();
    Attachments attachments;
    bool deleted = false;

    // Strict reading of what a writer sent: `doc` holds the writer's value in `body`, and possibly an id and a
    // revision set by the caller (which win over the members, though the members are still checked).
    static std::expected<Document, DbError> from_user_json(Document doc);
    // The same reading in place. On a refusal `doc` holds what was taken before it: the members sort by name,
    // so a refusal of a member before "_id" leaves the id as the caller gave it.
    static std::expected<void, DbError> extract_specials(Document& doc);
    // The strict reading's checks alone, `doc` left as it is: refuses exactly what from_user_json refuses, with
    // the same error.
    static std::expected<void, DbError> check_user_json(const Document& doc);
    // Lenient reading of what a peer sent: other special members stay in the body.
    static std::expected<Document, DbError> from_json(boost::json::value value);
    boost::json::value to_json() const;
};

void strip_ignored_specials(boost::json::value& body);
// Appends `body` as common::json::write writes it after strip_ignored_specials, leaving `body` as it is.
void write_without_ignored_specials(std::string& out, const boost::json::value& body);
std::expected<std::string, DbError> doc_id_from_json(const boost::json::value& value);
std::expected<Revision, DbError> rev_from_json(const boost::json::value& value);
// Nesting depth of a value: a container counts 1 plus its deepest child container; scalars 0.
std::size_t json_depth(const boost::json::value& value);
std::expected<void, DbError> check_body_depth(const boost::json::value& value);
std::expected<Attachments, DbError> parse_attachments(const boost::json::value& value);
// Names that begin with "_" are reserved for the server's own paths under a document.
std::expected<void, DbError> check_attachment_name(std::string_view name);
boost::json::object attachment_stub_json(const Attachment& attachment, const std::string* data);
std::string attachment_digest(std::string_view bytes);
std::string new_rev_hash(const std::optional<Revision>& previous, bool deleted, const boost::json::value& body,
                         const Attachments& attachments);
// The same hash over the body as common::json::write (members sorted) has already written it.
std::string new_rev_hash_of_written(const std::optional<Revision>& previous, bool deleted, std::string_view body_json,
                                    const Attachments& attachments);

}  // namespace dorvikdb
