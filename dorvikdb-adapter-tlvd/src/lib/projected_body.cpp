#include "projected_body.hpp"

#include "deep_json.hpp"
#include "records.hpp"

#include <boost/json/object.hpp>

#include <algorithm>

namespace dorvikdb {

namespace cj = common::json;

namespace {

// The body member of a RevDataRecord, read as the projection onto the filter's names.
struct ProjectedBody {
    const std::vector<std::string>* names = nullptr;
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
            if (!first && std::string_view(name) >= *key) body.undecided = true;
            first = false;
            name.assign(*key);
            // The listed document shows its own "_id" and "_rev" whatever the body holds.
            const bool wanted = !body.undecided && name != "_id" && name != "_rev" &&
                std::binary_search(body.names->begin(), body.names->end(), name);
            if (!wanted) {
                TRY(src.skip());
                continue;
            }
            TRY_ASSIGN(value, src.take());
            body.out->emplace(name, std::move(value));
        }
    }
};

namespace dorvikdb {

namespace {

struct RevDataProjection {
    ProjectedBody data;
    bool deleted = false;
    AttachmentRecords attachments;

    static constexpr auto json_record() { return rev_data_table<RevDataProjection>(); }
};

// Whether the full reading could refuse the bytes for their nesting alone, which stepping over values does
// not see: a record that deep needs two bytes per level.
bool may_be_too_deep(std::string_view bytes) {
    return bytes.size() >= 2 * MAX_JSON_DEPTH && measure_json_depth(bytes) >= MAX_JSON_DEPTH;
}

}  // namespace

bool BodyPrefilter::may_pass(std::string_view id, std::string_view rev, std::string_view rev_data_bytes) {
    if (may_be_too_deep(rev_data_bytes)) return true;
    bool passes = true;
    {
        boost::json::value projection(boost::json::object_kind, boost::json::storage_ptr(&memory_));
        auto& members = projection.get_object();
        RevDataProjection record;
        record.data = {&filter_.members, &members, &name_};
        if (cj::decode_into(rev_data_bytes, record) && !record.data.undecided) {
            const auto& names = filter_.members;
            if (std::binary_search(names.begin(), names.end(), "_id")) members.emplace("_id", id);
            if (std::binary_search(names.begin(), names.end(), "_rev")) members.emplace("_rev", rev);
            passes = filter_.test(projection);
        }
    }
    memory_.release();
    return passes;
}

}  // namespace dorvikdb
