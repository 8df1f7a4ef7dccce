/*
 * Judges the parsed body of a LAN write and returns the first error found, or nothing when it may
 * go on. `check_lan_write_value` derives the kind from method and path, and `judge` picks the bulk
 * or the single check. Call it only for requests `is_inspected_write` accepts: the kind is not
 * verified again, and any POST counts as bulk.
 */
#include "backend/security/lan_write_body.hpp"

#include "backend/security/lan_surface.hpp"
#include "backend/security/route_view.hpp"

#include <boost/json/value.hpp>

namespace tezgaro::backend::security {

namespace {

using lan_hub::HubError;
using Verdict = std::optional<HubError>;

enum class Kind { bulk_docs, document, local_document };

// Of a request known to be an inspected write.
Kind inspected_kind(std::string_view method, std::string_view decoded) {
    if (method_bit(method) == POST) return Kind::bulk_docs;
    return path_segments(decoded).size() == 2 ? Kind::document : Kind::local_document;
}

// Only a JSON `true` counts; an absent member, 1 or "true" does not.
bool is_true(const boost::json::object& object, std::string_view name) {
    const auto* member = object.if_contains(name);
    return member != nullptr && member->is_bool() && member->get_bool();
}

Verdict check_bulk(const boost::json::value& body) {
    const auto* object = body.if_object();
    const auto* docs = object != nullptr ? object->if_contains("docs") : nullptr;
    if (docs == nullptr || !docs->is_array()) return HubError::LanInvalidBulkDocs;
    const auto* new_edits_member = object->if_contains("new_edits");
    // Only a literal `false` turns it off: with `"new_edits": "false"`, a string, the deletion
    // check below still runs.
    const bool new_edits = new_edits_member == nullptr || !new_edits_member->is_bool() || new_edits_member->get_bool();
    for (const auto& element : docs->get_array()) {
        const auto* doc = element.if_object();
        // An element that is not an object has no id or deletion flag to judge, so it is passed
        // over, not refused.
        if (doc == nullptr) continue;
        if (const auto* id = doc->if_contains("_id"); id != nullptr && id->is_string()) {
            const std::string_view text = id->get_string();
            if (text.starts_with("_design/") || text.starts_with("_local/")) return HubError::LanBulkSpecialDocument;
        }
        // Replication sends deletions as finished revisions with `new_edits` false, so those pass.
        if (new_edits && is_true(*doc, "_deleted")) return HubError::LanBulkDeletion;
    }
    return std::nullopt;
}

Verdict check_single(const boost::json::value& body, HubError deletion) {
    const auto* object = body.if_object();
    if (object == nullptr) return HubError::LanInvalidJson;
    if (is_true(*object, "_deleted")) return deletion;
    return std::nullopt;
}

Verdict judge(Kind kind, const boost::json::value& body) {
    switch (kind) {
        case Kind::bulk_docs:
            return check_bulk(body);
        case Kind::document:
            return check_single(body, HubError::LanDocumentDeletion);
        case Kind::local_document:
            return check_single(body, HubError::LanLocalDeletion);
    }
    return std::nullopt;
}

}  // namespace

std::optional<HubError> check_lan_write_value(std::string_view method, std::string_view decoded,
                                              const boost::json::value* body) {
    if (body == nullptr) return HubError::LanInvalidJson;
    return judge(inspected_kind(method, decoded), *body);
}

}  // namespace tezgaro::backend::security
