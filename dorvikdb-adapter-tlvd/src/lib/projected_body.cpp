/*
 * Decodes a stored revision record just far enough to build the named top-level members of its
 * body. The Codec specialisation does the reading and sets `undecided` where this shortcut might
 * differ from the full decoding. BodyProjection turns that into nullopt and BodyPrefilter into
 * true, so the caller falls back on the whole document. Both reuse scratch memory between calls,
 * so one instance must not be used by two threads at once.
 */
#include "projected_body.hpp"

#include "deep_json.hpp"
#include "records.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace dorvikdb {

namespace cj = common::json;

namespace {

// `before < after`, without a call for names that differ in their first byte.
inline bool ascends(std::string_view before, std::string_view after) {
    // string_view orders bytes as unsigned, so the shortcut must too: as a signed char, 0xC3 would
    // sort before 'z' (0x7A).
    if (!before.empty() && !after.empty() && before.front() != after.front())
        return static_cast<unsigned char>(before.front()) < static_cast<unsigned char>(after.front());
    return before < after;
}

// The body member of a RevDataRecord, read as the projection onto the filter's names.
struct ProjectedBody {
    // The three pointers are borrowed and must be set before decoding, as the Codec dereferences
    // them unchecked.
    const BodyNames* names = nullptr;
    boost::json::object* out = nullptr;
    std::string* name = nullptr;
    bool undecided = false;
};

}  // namespace

}  // namespace dorvikdb

template <>
struct common::json::Codec<dorvikdb::ProjectedBody> {
    static Status read(TextSource& src, dorvikdb::ProjectedBody& body) {
        TRY_ASSIGN(kind, src.peek());
        if (kind != Kind::object) {
            body.undecided = true;
            // The value is still consumed, so that the record's remaining fields can be decoded.
            return src.skip();
        }
        TRY(src.enter_object());
        std::string& name = *body.name;
        bool first = true;
        for (;;) {
            TRY_ASSIGN(key, src.next_key());
            if (!key) return {};
            // Bodies are written in ascending order; anything else (a repeated name included) is left to the
            // full reading, which settles repeats its own way.
            if (!first && !dorvikdb::ascends(name, *key)) body.undecided = true;
            first = false;
            // Copied for unwanted keys too, because the next key is compared with it. With "a",
            // "c", "b", the third key is below "c" and makes the body undecided.
            name.assign(*key);
            // Once undecided, the members are only stepped over, since the callers discard the
            // result.
            if (body.undecided || !body.names->contains(name)) {
                TRY(src.skip());
                continue;
            }
            TRY_ASSIGN(value, src.take());
            body.out->emplace(name, std::move(value));
        }
    }
};

namespace dorvikdb {

// `names` must come in ascending byte order: contains() runs a binary search over names_, and
// nothing here sorts them. BodyProjection sorts its own names first; BodyPrefilter passes the
// filter's members as they are.
BodyNames::BodyNames(const std::vector<std::string>& names) {
    for (const auto& name : names) {
        // The listed document shows its own "_id" and "_rev" whatever the body holds.
        if (name == "_id") {
            id = true;
        } else if (name == "_rev") {
            rev = true;
        } else if (name.empty()) {
            empty_ = true;
        } else {
            attachments = attachments || name == "_attachments";
            names_.push_back(name);
            first_bytes_.set(static_cast<unsigned char>(name.front()));
        }
    }
}

bool BodyNames::contains(std::string_view name) const {
    if (name.empty()) return empty_;
    // A clear bit rules the name out without a search; a set bit only says that some wanted name
    // starts with that byte.
    if (!first_bytes_.test(static_cast<unsigned char>(name.front()))) return false;
    return std::binary_search(names_.begin(), names_.end(), name);
}

namespace {

// Instantiates the record's field table with ProjectedBody as the type of `data`, which sends the
// body through the Codec above.
struct RevDataProjection {
    ProjectedBody data;
    bool deleted = false;
    AttachmentRecords attachments;

    static constexpr auto json_record() { return rev_data_table<RevDataProjection>(); }
};

// Whether the full reading could refuse the bytes for their nesting alone, which stepping over values does
// not see: a record that deep needs two bytes per level.
bool may_be_too_deep(std::string_view bytes) {
    // The size test comes first, so that a record too short to nest that deep is not scanned.
    return bytes.size() >= 2 * MAX_JSON_DEPTH && measure_json_depth(bytes) >= MAX_JSON_DEPTH;
}

std::vector<std::string> ascending_names(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    return names;
}

}  // namespace

// names_ is declared before body_names_ and so initialised first; body_names_ relies on that to
// receive the sorted names.
BodyProjection::BodyProjection(std::vector<std::string> names)
    : names_(ascending_names(std::move(names))), body_names_(names_) {
    reads_body_ = std::none_of(names_.begin(), names_.end(), [](const std::string& n) { return n.starts_with('_'); });
}

std::optional<boost::json::object> BodyProjection::from_stored(std::string_view rev_data_bytes) {
    if (!reads_body_ || may_be_too_deep(rev_data_bytes)) return std::nullopt;
    boost::json::object members;
    RevDataProjection record;
    record.data = {&body_names_, &members, &name_};
    if (!cj::decode_into(rev_data_bytes, record) || record.data.undecided) return std::nullopt;
    return members;
}

boost::json::object BodyProjection::pick(const boost::json::object& doc) const {
    boost::json::object out;
    // Walking names_ gives the members in ascending order, as from_stored does from an ascending
    // body. Absent names are left out, not set to null.
    for (const auto& name : names_) {
        if (const auto* value = doc.if_contains(name)) out.emplace(name, *value);
    }
    return out;
}

bool BodyPrefilter::may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes) {
    if (resting_ > 0) {
        --resting_;
        return true;
    }
    const bool passes = tested_may_pass(id, rev, rev_data_bytes);
    ++tested_;
    if (passes) ++passed_;
    if (tested_ == WINDOW) {
        // 41 passes of 64 give 328, above 64 * 5 = 320, and the next 1024 rows go untested; 40
        // give exactly 320, and testing goes on.
        if (passed_ * 8 > WINDOW * PASSING_EIGHTHS) resting_ = REST;
        tested_ = 0;
        passed_ = 0;
    }
    return passes;
}

bool BodyPrefilter::tested_may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes) {
    if (may_be_too_deep(rev_data_bytes)) return true;
    bool passes = true;
    {
        // Allocates from memory_, so this block must end, destroying the value, before
        // memory_.release() reclaims the storage.
        boost::json::value projection(boost::json::object_kind, boost::json::storage_ptr(&memory_));
        auto& members = projection.get_object();
        RevDataProjection record;
        record.data = {&names_, &members, &name_};
        if (cj::decode_into(rev_data_bytes, record) && !record.data.undecided) {
            // BodyNames keeps "_id" and "_rev" out of its list, so the body cannot have supplied
            // either and emplace takes effect.
            if (names_.id) members.emplace("_id", id);
            if (names_.rev) members.emplace("_rev", rev);
            // Assigned rather than emplaced, so that the stubs replace an "_attachments" member
            // read from the body.
            if (names_.attachments && !record.attachments.empty())
                members["_attachments"] = attachment_stubs_json(record.attachments, members.storage());
            passes = filter_.test(projection);
        }
    }
    memory_.release();
    return passes;
}

}  // namespace dorvikdb
