#include "dorvikdb/adapter.hpp"

namespace dorvikdb {

namespace json = boost::json;

DbResult<WaitOutcome> Adapter::wait_for_change(Seq, std::chrono::nanoseconds) { co_return WaitOutcome::Unsupported; }

DbResult<void> Adapter::noop() { co_return std::expected<void, DbError>{}; }

namespace {

json::array strings(const std::vector<std::string>& texts) {
  json::array out;
  out.reserve(texts.size());
  for (const auto& text : texts) out.emplace_back(text);
  return out;
}

const char* kind_name(const json::value& value) {
  switch (value.kind()) {
    case json::kind::null: return "null";
    case json::kind::bool_: return "a boolean";
    case json::kind::int64:
    case json::kind::uint64: return "an integer";
    case json::kind::double_: return "a floating point number";
    case json::kind::string: return "a string";
    case json::kind::array: return "a sequence";
    case json::kind::object: return "a map";
  }
  return "a value";
}

DbError invalid_type(const json::value& found, std::string_view expected) {
  return DbError::json("invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected));
}

std::expected<std::vector<std::string>, DbError> string_list(const json::value* value) {
  std::vector<std::string> out;
  if (value == nullptr) return out;
  if (!value->is_array()) return std::unexpected(invalid_type(*value, "a sequence"));
  for (const auto& element : value->get_array()) {
    if (!element.is_string()) return std::unexpected(invalid_type(element, "a string"));
    out.emplace_back(element.get_string());
  }
  return out;
}

}  // namespace

json::value to_json(const AllDocsRowValue& value) {
  json::object out;
  out["rev"] = value.rev;
  if (value.deleted) out["deleted"] = *value.deleted;
  return out;
}

json::value to_json(const AllDocsRow& row) {
  json::object out;
  if (row.id) out["id"] = *row.id;
  out["key"] = row.key;
  if (row.value) out["value"] = to_json(*row.value);
  if (row.doc) out["doc"] = *row.doc;
  if (row.error) out["error"] = *row.error;
  return out;
}

json::value to_json(const AllDocsResponse& response) {
  json::object out;
  out["total_rows"] = response.total_rows;
  out["offset"] = response.offset;
  json::array rows;
  for (const auto& row : response.rows) rows.push_back(to_json(row));
  out["rows"] = std::move(rows);
  if (response.update_seq) out["update_seq"] = response.update_seq->to_json();
  return out;
}

json::value to_json(const ChangeRow& row) {
  json::object out;
  out["seq"] = row.seq.to_json();
  out["id"] = row.id;
  json::array changes;
  for (const auto& change : row.changes) changes.push_back(json::object{{"rev", change.rev}});
  out["changes"] = std::move(changes);
  if (row.deleted) out["deleted"] = true;
  if (row.doc) out["doc"] = *row.doc;
  if (row.conflicts) out["conflicts"] = strings(*row.conflicts);
  return out;
}

json::value to_json(const ChangesResponse& response) {
  json::object out;
  json::array results;
  for (const auto& row : response.results) results.push_back(to_json(row));
  out["results"] = std::move(results);
  out["last_seq"] = response.last_seq.to_json();
  return out;
}

json::value to_json(const RevsDiffResult& result) {
  json::object out;
  out["missing"] = strings(result.missing);
  if (!result.possible_ancestors.empty()) out["possible_ancestors"] = strings(result.possible_ancestors);
  return out;
}

json::value to_json(const PurgeResponse& response) {
  json::object out;
  out["purge_seq"] = response.purge_seq ? json::value(*response.purge_seq) : json::value(nullptr);
  json::object purged;
  for (const auto& [id, revs] : response.purged) purged[id] = strings(revs);
  out["purged"] = std::move(purged);
  return out;
}

json::value to_json(const SecurityGroup& group) {
  return json::object{{"names", strings(group.names)}, {"roles", strings(group.roles)}};
}

json::value to_json(const SecurityDocument& security) {
  json::object out;
  out["admins"] = to_json(security.admins);
  out["members"] = to_json(security.members);
  for (const auto& [name, value] : security.extra) out[name] = value;
  return out;
}

json::value to_json(const BulkGetResponse& response) {
  json::array results;
  for (const auto& result : response.results) {
    json::array docs;
    for (const auto& doc : result.docs) {
      json::object entry;
      if (doc.ok) entry["ok"] = *doc.ok;
      if (doc.error) {
        entry["error"] = json::object{{"id", doc.error->id},
                                      {"rev", doc.error->rev},
                                      {"error", doc.error->error},
                                      {"reason", doc.error->reason}};
      }
      docs.push_back(std::move(entry));
    }
    results.push_back(json::object{{"id", result.id}, {"docs", std::move(docs)}});
  }
  return json::object{{"results", std::move(results)}};
}

std::expected<SecurityGroup, DbError> security_group_from_json(const json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) return std::unexpected(invalid_type(value, "struct SecurityGroup"));
  auto names = string_list(object->if_contains("names"));
  if (!names) return std::unexpected(std::move(names.error()));
  auto roles = string_list(object->if_contains("roles"));
  if (!roles) return std::unexpected(std::move(roles.error()));
  return SecurityGroup{std::move(*names), std::move(*roles)};
}

std::expected<SecurityDocument, DbError> security_from_json(const json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) return std::unexpected(invalid_type(value, "struct SecurityDocument"));
  SecurityDocument out;
  for (const auto& member : *object) {
    if (member.key() == "admins" || member.key() == "members") {
      auto group = security_group_from_json(member.value());
      if (!group) return std::unexpected(std::move(group.error()));
      (member.key() == "admins" ? out.admins : out.members) = std::move(*group);
    } else {
      out.extra.emplace(std::string(member.key()), member.value());
    }
  }
  return out;
}

std::expected<RevsDiffResult, DbError> revs_diff_result_from_json(const json::value& value) {
  const auto* object = value.if_object();
  if (object == nullptr) return std::unexpected(invalid_type(value, "struct RevsDiffResult"));
  const auto* missing_value = object->if_contains("missing");
  if (missing_value == nullptr) return std::unexpected(DbError::json("missing field `missing`"));
  auto missing = string_list(missing_value);
  if (!missing) return std::unexpected(std::move(missing.error()));
  auto ancestors = string_list(object->if_contains("possible_ancestors"));
  if (!ancestors) return std::unexpected(std::move(ancestors.error()));
  return RevsDiffResult{std::move(*missing), std::move(*ancestors)};
}

}  // namespace dorvikdb
