/*
 * Turns JSON into a Document and back, and derives attachment digests and revision hashes. User
 * input goes through extract_specials, which moves the underscore members out of the body into
 * fields and then checks id, attachment names and depth; check_user_json makes these checks
 * without changing the document. from_json is the lenient way in: it lifts out four known members
 * and leaves the rest in the body. to_json merges fields and body again. The hash covers the
 * previous revision, the deletion flag, the written body and the attachments, so a change in how
 * the body is written changes revisions.
 */
#include "dorvikdb/document.hpp"

#include "digest.hpp"

#include <common/base64.hpp>
#include <common/hex.hpp>
#include <common/json.hpp>
#include <common/try.hpp>

#include <algorithm>
#include <utility>

namespace dorvikdb {

namespace json = boost::json;

namespace {

// read_special accepts these names and drops their values, while an underscore name that is
// neither here nor one of the four it reads is refused.
constexpr std::string_view IGNORED_SPECIALS[] = {"_conflicts", "_deleted_conflicts", "_revs_info", "_revisions",
                                                 "_local_seq"};

bool is_ignored_special(std::string_view name) {
    return std::find(std::begin(IGNORED_SPECIALS), std::end(IGNORED_SPECIALS), name) != std::end(IGNORED_SPECIALS);
}

// Sorted so that, with several faulty attachments, the one reported does not depend on member
// order.
std::vector<std::string> sorted_keys(const json::object& object) {
    std::vector<std::string> keys;
    keys.reserve(object.size());
    for (const auto& member : object) keys.emplace_back(member.key());
    std::sort(keys.begin(), keys.end());
    return keys;
}

// A JSON integer may be held as either signed or unsigned, so both kinds are tried. Negative
// numbers, doubles such as 3.0, other types and a missing member all give nullopt, which lets
// callers choose their own default.
std::optional<uint64_t> non_negative_integer(const json::value* value) {
    if (value == nullptr) return std::nullopt;
    if (value->is_uint64()) return value->get_uint64();
    if (value->is_int64() && value->get_int64() >= 0) return static_cast<uint64_t>(value->get_int64());
    return std::nullopt;
}

std::expected<bool, DbError> deleted_from_json(const json::value& value) {
    if (!value.is_bool())
        return std::unexpected(DbError(DbErrorKind::DocValidation, "Bad special document member: _deleted"));
    return value.get_bool();
}

// Reads one entry as inline data or as a stub. Inline data wins: once "data" is present, the
// entry's own digest, length, stub and follows members are not looked at.
std::expected<Attachment, std::string> parse_attachment(const json::value& entry) {
    const auto* object = entry.if_object();
    if (object == nullptr) return std::unexpected(std::string("must be a JSON object"));
    Attachment out;
    if (const auto* type = object->if_contains("content_type"); type && !type->is_null()) {
        if (!type->is_string()) return std::unexpected(std::string("content_type must be a string"));
        out.content_type = std::string(type->get_string());
    }
    // A missing or unusable revpos becomes 0, which attachment_stub_json treats as unset and
    // leaves out.
    out.revpos = non_negative_integer(object->if_contains("revpos")).value_or(0);
    if (const auto* data = object->if_contains("data")) {
        if (!data->is_string()) return std::unexpected(std::string("data must be a base64 string"));
        auto bytes = common::base64_decode(data->get_string());
        if (!bytes) return std::unexpected(std::string("data is not valid base64"));
        // Length and digest come from the decoded bytes, not from what the entry claims: "aGk="
        // gives length 2. Both must be taken before the bytes are moved into data.
        out.length = bytes->size();
        out.digest = attachment_digest(*bytes);
        out.data = std::move(*bytes);
        out.stub = false;
        return out;
    }
    if (const auto* follows = object->if_contains("follows"); follows && follows->is_bool() && follows->get_bool()) {
        return std::unexpected(std::string("multipart attachments (follows) are not supported"));
    }
    if (const auto* digest = object->if_contains("digest"); digest && digest->is_string()) {
        out.digest = std::string(digest->get_string());
    } else if (const auto* stub = object->if_contains("stub"); !(stub && stub->is_bool() && stub->get_bool())) {
        // Without data, an entry needs a text digest or "stub": true to be accepted as a stub.
        return std::unexpected(std::string("neither data nor a stub"));
    }
    out.length = non_negative_integer(object->if_contains("length")).value_or(0);
    if (const auto* encoding = object->if_contains("encoding"); encoding && encoding->is_string()) {
        out.encoding = std::string(encoding->get_string());
    }
    // Stays empty when absent, unlike length, so that to_json can tell an unknown encoded length
    // from zero.
    out.encoded_length = non_negative_integer(object->if_contains("encoded_length"));
    out.stub = true;
    return out;
}

}  // namespace

// Touches the top level alone; nested objects keep members with these names, and a body that is
// not an object is left as it is.
void strip_ignored_specials(json::value& body) {
    if (auto* object = body.if_object()) {
        for (auto name : IGNORED_SPECIALS) object->erase(name);
    }
}

// Gives the text that strip_ignored_specials and a write would give, but without changing or
// copying the body.
void write_without_ignored_specials(std::string& out, const json::value& body) {
    const auto* object = body.if_object();
    const auto ignored = [](const json::key_value_pair& member) {
        return is_ignored_special(std::string_view(member.key().data(), member.key().size()));
    };
    // With nothing to leave out, the writer can take the whole body and the sorting below is
    // saved.
    if (object == nullptr || std::none_of(object->begin(), object->end(), ignored)) {
        common::json::write(out, body);
        return;
    }
    // Only the top level loses members: it is written here, in the writer's member order, and what it holds
    // by the writer itself.
    std::vector<const json::key_value_pair*> members;
    members.reserve(object->size());
    for (const auto& member : *object) {
        if (!ignored(member)) members.push_back(&member);
    }
    const auto name = [](const json::key_value_pair* member) {
        return std::string_view(member->key().data(), member->key().size());
    };
    std::sort(members.begin(), members.end(), [&](const auto* a, const auto* b) { return name(a) < name(b); });
    out.push_back('{');
    for (std::size_t i = 0; i < members.size(); ++i) {
        if (i > 0) out.push_back(',');
        common::json::write_string(out, name(members[i]));
        out.push_back(':');
        common::json::write(out, members[i]->value());
    }
    out.push_back('}');
}

// Checks type and emptiness alone; the rules on reserved underscore ids are in check_id.
std::expected<std::string, DbError> doc_id_from_json(const json::value& value) {
    if (!value.is_string()) return std::unexpected(DbError(DbErrorKind::IllegalDocId, "Document id must be a string"));
    if (value.get_string().empty())
        return std::unexpected(DbError(DbErrorKind::IllegalDocId, "Document id must not be empty"));
    return std::string(value.get_string());
}

std::expected<Revision, DbError> rev_from_json(const json::value& value) {
    if (!value.is_string()) return std::unexpected(DbError::bad_request("Invalid rev format"));
    return parse_rev(value.get_string());
}

// Counts nested containers, the outermost being level 1: a scalar gives 0, {} gives 1 and
// {"a":[1]} gives 2. A work list replaces recursion, so deep input uses heap and not call stack;
// the order of visits does not matter because the maximum is taken.
std::size_t json_depth(const json::value& value) {
    // Most members are scalars: they need no work list (an allocation per member of every written document).
    if (!value.is_structured()) return 0;
    std::size_t deepest = 0;
    std::vector<std::pair<const json::value*, std::size_t>> work{{&value, 1}};
    while (!work.empty()) {
        // Copied, not bound by reference, because pop_back destroys the entry.
        auto [current, level] = work.back();
        work.pop_back();
        if (const auto* array = current->if_array()) {
            deepest = std::max(deepest, level);
            for (const auto& element : *array) {
                if (element.is_structured()) work.emplace_back(&element, level + 1);
            }
        } else if (const auto* object = current->if_object()) {
            deepest = std::max(deepest, level);
            for (const auto& member : *object) {
                if (member.value().is_structured()) work.emplace_back(&member.value(), level + 1);
            }
        }
    }
    return deepest;
}

namespace {

std::expected<void, DbError> check_depth(std::size_t depth) {
    // A depth equal to the maximum still passes.
    if (depth > MAX_DOC_DEPTH) {
        return std::unexpected(
            DbError::bad_request("Document nesting exceeds the maximum depth of " + std::to_string(MAX_DOC_DEPTH)));
    }
    return {};
}

bool is_special(std::string_view name) { return !name.empty() && name.front() == '_'; }

// The views point into the body's own keys, so they hold only while those members stay in place.
// Sorting makes the first faulty member in name order the one reported.
std::vector<std::string_view> sorted_specials(const json::object& body) {
    std::vector<std::string_view> specials;
    for (const auto& member : body) {
        if (is_special(member.key())) specials.emplace_back(member.key());
    }
    std::sort(specials.begin(), specials.end());
    return specials;
}

// An empty id passes here, as do "_design/x" and "_local/x"; "_x" is refused.
std::expected<void, DbError> check_id(std::string_view id) {
    if (!id.empty() && id.front() == '_' && !id.starts_with("_design/") && !id.starts_with("_local/")) {
        return std::unexpected(
            DbError(DbErrorKind::IllegalDocId, "Only reserved document ids may start with underscore."));
    }
    // A design document without a name could never be read or deleted at its path.
    if (id == "_design/") {
        return std::unexpected(DbError(DbErrorKind::IllegalDocId, "Illegal document id `" + std::string(id) + "`"));
    }
    return {};
}

}  // namespace

std::expected<void, DbError> check_body_depth(const json::value& value) { return check_depth(json_depth(value)); }

std::expected<void, DbError> check_attachment_name(std::string_view name) {
    if (name.starts_with('_')) {
        return std::unexpected(
            DbError::bad_request("Attachment name '" + std::string(name) + "' starts with prohibited character '_'"));
    }
    return {};
}

namespace {

// parse_attachments does not look at the underscore rule, so names from the body and names set by
// the caller both need this pass.
std::expected<void, DbError> check_attachment_names(const Attachments& attachments) {
    for (const auto& [name, attachment] : attachments) TRY(check_attachment_name(name));
    return {};
}

}  // namespace

// The first bad entry in name order ends the parse, and no partial set is returned.
std::expected<Attachments, DbError> parse_attachments(const json::value& value) {
    const auto* object = value.if_object();
    if (object == nullptr) return std::unexpected(DbError::bad_request("_attachments must be a JSON object"));
    Attachments out;
    for (const auto& name : sorted_keys(*object)) {
        auto attachment = parse_attachment(object->at(name));
        if (!attachment) {
            return std::unexpected(DbError::bad_request("Invalid attachment " + name + ": " + attachment.error()));
        }
        out.emplace(name, std::move(*attachment));
    }
    return out;
}

namespace {

// Reads one special member into `doc`'s fields; a field the caller already set keeps its value.
std::expected<void, DbError> read_special(std::string_view name, const json::value& value, Document& doc) {
    if (name == "_id") {
        // The value is parsed even when the caller has set an id, so a malformed _id fails either
        // way.
        TRY_ASSIGN(id, doc_id_from_json(value));
        if (doc.id.empty()) doc.id = std::move(id);
    } else if (name == "_rev") {
        TRY_ASSIGN(rev, rev_from_json(value));
        if (!doc.rev) doc.rev = std::move(rev);
    } else if (name == "_deleted") {
        TRY_ASSIGN(deleted, deleted_from_json(value));
        // False does not clear a flag that the caller has already set.
        if (deleted) doc.deleted = true;
    } else if (name == "_attachments") {
        TRY_ASSIGN(attachments, parse_attachments(value));
        // The two sets are not merged: if the document already has attachments, those from the
        // body are dropped after parsing.
        if (doc.attachments.empty()) doc.attachments = std::move(attachments);
    } else if (!is_ignored_special(name)) {
        return std::unexpected(
            DbError(DbErrorKind::DocValidation, "Bad special document member: " + std::string(name)));
    }
    return {};
}

}  // namespace

// Works in place, so a failure can leave the document with some members already taken out of its
// body.
std::expected<void, DbError> Document::extract_specials(Document& doc) {
    auto* body = doc.body.if_object();
    if (body == nullptr) return std::unexpected(DbError::bad_request("Document must be a JSON object"));
    // Names are copied because the loop erases the members that the views point into.
    std::vector<std::string> specials;
    for (const auto name : sorted_specials(*body)) specials.emplace_back(name);
    for (const auto& name : specials) {
        json::value value = std::move(body->at(name));
        body->erase(name);
        TRY(read_special(name, value, doc));
    }
    // The id and attachments may come from the caller or from the body, so they are checked once
    // both sources have been combined.
    TRY(check_id(doc.id));
    TRY(check_attachment_names(doc.attachments));
    if (doc.rev) doc.rev = normalize_rev_hash_in_place(std::move(*doc.rev));
    // Measured after the special members are gone, so nesting inside _attachments does not count.
    return check_body_depth(doc.body);
}

std::expected<void, DbError> Document::check_user_json(const Document& doc) {
    const auto* body = doc.body.if_object();
    if (body == nullptr) return std::unexpected(DbError::bad_request("Document must be a JSON object"));
    // One pass over the members: the depth of the body the strict reading keeps (every special member is
    // taken out of it), and whether any special member is left to read. A bulk write calls this for each of
    // its documents, which mostly have none.
    std::size_t depth = 1;
    bool has_special = false;
    for (const auto& member : *body) {
        if (is_special(member.key())) {
            has_special = true;
        } else {
            depth = std::max(depth, 1 + json_depth(member.value()));
        }
    }
    if (has_special) {
        // The members are read into a scratch document, so the checks are those of extract_specials.
        Document fields;
        // Filled in first so that the caller's id takes precedence over the body's _id, as it does
        // in extract_specials.
        fields.id = doc.id;
        // The body is const here, so the views can be used directly without copying the names.
        for (const auto name : sorted_specials(*body)) TRY(read_special(name, body->at(name), fields));
        TRY(check_id(fields.id));
        TRY(check_attachment_names(fields.attachments));
    } else {
        TRY(check_id(doc.id));
    }
    TRY(check_attachment_names(doc.attachments));
    return check_depth(depth);
}

// Takes the document by value, so one left half stripped by a failure is discarded here and the
// caller gets a finished document or an error.
std::expected<Document, DbError> Document::from_user_json(Document doc) {
    TRY(extract_specials(doc));
    return doc;
}

// Does not check reserved ids, attachment names or depth, nor normalise the revision; other
// underscore members, the ignored ones included, stay in the body. A missing _id leaves the id as
// Document sets it by default.
std::expected<Document, DbError> Document::from_json(json::value value) {
    auto* object = value.if_object();
    if (object == nullptr) return std::unexpected(DbError::bad_request("document must be a JSON object"));
    Document doc;
    if (auto* id = object->if_contains("_id")) {
        TRY_ASSIGN(text, doc_id_from_json(*id));
        doc.id = std::move(text);
        // Erased after the id has been read, because erasing ends the life of the value that the
        // pointer refers to.
        object->erase("_id");
    }
    if (auto* rev = object->if_contains("_rev")) {
        TRY_ASSIGN(parsed, rev_from_json(*rev));
        doc.rev = std::move(parsed);
        object->erase("_rev");
    }
    if (auto* deleted = object->if_contains("_deleted")) {
        TRY_ASSIGN(flag, deleted_from_json(*deleted));
        doc.deleted = flag;
        object->erase("_deleted");
    }
    if (auto* attachments = object->if_contains("_attachments")) {
        TRY_ASSIGN(parsed, parse_attachments(*attachments));
        doc.attachments = std::move(parsed);
        object->erase("_attachments");
    }
    // Moved last, since object points into value until then.
    doc.body = std::move(value);
    return doc;
}

// Fields are written over the copied body, so a body member named "_id" gives way to the field. A
// body that is not an object contributes nothing.
json::value Document::to_json() const {
    json::object out = body.is_object() ? body.get_object() : json::object();
    out["_id"] = id;
    if (rev) out["_rev"] = rev->to_string();
    if (deleted) out["_deleted"] = true;
    if (!attachments.empty()) {
        json::object stubs;
        for (const auto& [name, attachment] : attachments) {
            stubs[name] = attachment_stub_json(attachment, attachment.data ? &*attachment.data : nullptr);
        }
        out["_attachments"] = std::move(stubs);
    }
    return out;
}

// Null data makes a stub; otherwise the bytes are inlined as base64. The encoding members are
// written for stubs alone, and digest and length come from the attachment, not from the data
// passed in.
json::object attachment_stub_json(const Attachment& attachment, const std::string* data) {
    json::object out;
    out["content_type"] = attachment.content_type;
    if (data != nullptr) out["data"] = common::base64_encode(*data);
    out["digest"] = attachment.digest;
    if (data == nullptr && attachment.encoded_length) out["encoded_length"] = *attachment.encoded_length;
    if (data == nullptr && attachment.encoding) out["encoding"] = *attachment.encoding;
    out["length"] = attachment.length;
    if (attachment.revpos != 0) out["revpos"] = attachment.revpos;
    out["stub"] = data == nullptr;
    return out;
}

// Encodes the 16 raw digest bytes, not their hex form, which gives 24 base64 characters after
// "md5-".
std::string attachment_digest(std::string_view bytes) {
    detail::Md5 md5;
    md5.update(bytes);
    const auto digest = md5.finish();
    return "md5-" +
        common::base64_encode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

std::string new_rev_hash(const std::optional<Revision>& previous, bool deleted, const json::value& body,
                         const Attachments& attachments) {
    std::string text;
    text.reserve(128);
    common::json::write(text, body);
    return new_rev_hash_of_written(previous, deleted, text, attachments);
}

// Equal inputs fed in the same order give the same hash, so the sequence of updates is part of the
// result. body_json has to be the text common::json::write gives for the body if the hash is to
// match new_rev_hash.
std::string new_rev_hash_of_written(const std::optional<Revision>& previous, bool deleted, std::string_view body_json,
                                    const Attachments& attachments) {
    detail::Md5 md5;
    if (previous) md5.update(previous->to_string());
    // Keeps a deletion apart from an ordinary write with the same body and parent.
    md5.update(deleted ? "1" : "0");
    md5.update(body_json);
    // The length is given because a view built from the literal alone would stop at the NUL and be
    // empty.
    const std::string_view nul("\0", 1);
    for (const auto& [name, attachment] : attachments) {
        // The separators mark where fields end: without them, name "ab" with digest "c" would feed
        // the same bytes as name "a" with digest "bc".
        md5.update(nul);
        md5.update(name);
        md5.update(nul);
        md5.update(attachment.digest);
        md5.update(nul);
        md5.update(attachment.content_type);
    }
    return common::to_hex(md5.finish());
}

}  // namespace dorvikdb
