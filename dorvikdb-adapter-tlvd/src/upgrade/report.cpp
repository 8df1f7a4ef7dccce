/*
 * Turns a finished upgrade report into one JSON object and keeps its sample lists short.
 * Conversions add document ids through push_sample while they count separately;
 * upgrade_report_json later copies lists, counters and optional values into the object without
 * changing the report.
 */
#include "dorvikdb/adapter_tlvd/upgrade.hpp"

#include <common/json.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

namespace dorvikdb {

// Ids past MAX_SAMPLES are silently left out and duplicates are not filtered. A list's size is
// therefore no count, and callers keep their own, as canonicalize_rev_tree does with
// `changed_winners`.
void push_sample(std::vector<std::string>& list, std::string_view id) {
    if (list.size() < MAX_SAMPLES) list.emplace_back(id);
}

namespace {

// Keeps the order of the list. An empty list gives an empty array, not null, so readers can
// iterate without a check.
boost::json::array texts(const std::vector<std::string>& list) {
    boost::json::array out;
    for (const auto& text : list) out.emplace_back(text);
    return out;
}

}  // namespace

std::string upgrade_report_json(const UpgradeReport& report) {
    boost::json::object out;
    out["path"] = report.path.string();
    out["missing_attachment_docs"] = texts(report.missing_attachment_docs);
    boost::json::array conflicts;
    for (const auto& conflict : report.body_conflicts) {
        conflicts.emplace_back(
            boost::json::object{{"doc_id", conflict.doc_id}, {"rev", conflict.rev}, {"kept_rev", conflict.kept_rev}});
    }
    out["body_conflicts"] = std::move(conflicts);
    out["changed_winner_docs"] = texts(report.changed_winner_docs);
    out["old_revision_attachment_docs"] = texts(report.old_revision_attachment_docs);
    // Without a backup the member is present with null rather than left out; `schema` follows the
    // same rule.
    out["backup"] = report.backup ? boost::json::value(report.backup->string()) : boost::json::value(nullptr);
    out["format"] = report.format;
    out["schema"] = report.schema ? boost::json::value(*report.schema) : boost::json::value(nullptr);
    const std::pair<const char*, uint64_t> counters[] = {
        {"file_size", report.file_size},
        {"doc_count", report.doc_count},
        {"doc_del_count", report.doc_del_count},
        {"rekeyed_attachments", report.rekeyed_attachments},
        {"missing_attachment_refs", report.missing_attachment_refs},
        {"local_docs_converted", report.local_docs_converted},
        {"local_docs_dropped", report.local_docs_dropped},
        {"local_conflicts_dropped", report.local_conflicts_dropped},
        {"local_attachments_dropped", report.local_attachments_dropped},
        {"respelled_revisions", report.respelled_revisions},
        {"spelling_collisions", report.spelling_collisions},
        {"changed_winners", report.changed_winners},
        {"non_leaf_bodies", report.non_leaf_bodies},
        {"old_revision_attachment_count", report.old_revision_attachment_count},
        {"missing_attachment_count", report.missing_attachment_count},
    };
    // A new counter needs only a row in the table above. The row's text is the JSON member name,
    // so renaming it changes the output for its readers.
    for (const auto& [name, value] : counters) out[name] = value;
    out["upgraded"] = report.upgraded;
    return common::json::to_string(boost::json::value(std::move(out)));
}

}  // namespace dorvikdb
