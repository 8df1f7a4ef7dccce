// Row helpers of the bulk routes: one input item in, one reply row (or nothing) out, in input order.
#include "routes/rows.hpp"

#include <dorvikdb/adapter.hpp>

namespace dorvikdb::server {

namespace json = boost::json;

namespace {

json::value text_or_null(const std::optional<std::string>& text) {
    return text ? json::value(*text) : json::value(nullptr);
}

}  // namespace

std::optional<json::object> bulk_docs_result_row(const DocResult& result, bool new_edits,
                                                 const SubmittedRevs& submitted) {
    json::object row;
    row["id"] = result.id;
    if (result.ok) {
        // A replicated revision that was stored needs no row: the reply lists only the failures.
        if (!new_edits) return std::nullopt;
        row["ok"] = true;
        row["rev"] = text_or_null(result.rev);
        return row;
    }
    if (const auto name = result.error_name()) {
        row["error"] = *name;
    } else {
        row["error"] = nullptr;
    }
    row["reason"] = text_or_null(result.reason);
    if (!new_edits) {
        if (result.rev) {
            row["rev"] = *result.rev;
        } else if (auto found = submitted.find(result.id); found != submitted.end()) {
            row["rev"] = found->second;
        } else {
            row["rev"] = nullptr;
        }
    }
    return row;
}

std::expected<DocResult, DbError> bulk_result_to_outcome(DocResult result) {
    if (result.ok) return result;
    if (result.error == DbErrorKind::Conflict) return std::unexpected(DbError::conflict());
    return std::unexpected(DbError::bad_request(result.reason ? std::move(*result.reason) : "write failed"));
}

std::optional<std::vector<std::string>> json_string_list(const json::array& values) {
    std::vector<std::string> out;
    out.reserve(values.size());
    for (const auto& value : values) {
        const auto* text = value.if_string();
        if (text == nullptr) return std::nullopt;
        out.emplace_back(*text);
    }
    return out;
}

std::vector<BulkGetRequest> collect_bulk_get_items(const json::array& docs) {
    std::vector<BulkGetRequest> out;
    out.reserve(docs.size());
    for (const auto& element : docs) {
        const auto* object = element.if_object();
        const auto* id = object ? object->if_contains("id") : nullptr;
        if (id == nullptr || !id->is_string()) {
            out.emplace_back(std::nullopt);
            continue;
        }
        BulkGetItem item{std::string(id->as_string()), std::nullopt};
        if (const auto* rev = object->if_contains("rev"); rev != nullptr && rev->is_string()) {
            item.rev = std::string(rev->as_string());
        }
        out.emplace_back(std::move(item));
    }
    return out;
}

std::expected<std::map<std::string, std::vector<std::string>>, DbError> collect_revision_lists(
    const json::object& body) {
    std::map<std::string, std::vector<std::string>> out;
    for (const auto& member : body) {
        const auto* array = member.value().if_array();
        auto revs = array ? json_string_list(*array) : std::nullopt;
        if (!revs) return std::unexpected(DbError::bad_request("Invalid list of revisions"));
        out.insert_or_assign(std::string(member.key()), std::move(*revs));
    }
    return out;
}

std::expected<std::map<std::string, std::vector<std::string>>, DbError> revs_map_from_body(const json::value& body) {
    const auto* object = body.if_object();
    if (object == nullptr) return std::unexpected(DbError::bad_request("Request body must be a JSON object"));
    return collect_revision_lists(*object);
}

}  // namespace dorvikdb::server
