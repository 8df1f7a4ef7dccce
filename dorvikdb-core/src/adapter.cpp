/*
 * Gives the adapter interface its fallback behaviour and turns its answers into JSON and back. The
 * fallbacks either report that a feature is absent or build it from another call of the same
 * adapter, so a store overrides them only where it can do better. On the way out, rows may carry
 * ready-made text, which is parsed back into values here; on the way in, decoding goes through one
 * helper that turns its failures into DbError. The functions share no state.
 */
#include "dorvikdb/adapter.hpp"

#include <common/json.hpp>
#include <common/try.hpp>

#include <algorithm>

namespace dorvikdb {

namespace json = boost::json;

// Answers at once, without waiting out the timeout, so a caller must tell Unsupported from a wait
// that ended and not simply call again in a loop.
DbResult<WaitOutcome> Adapter::wait_for_change(Seq, std::chrono::nanoseconds) { co_return WaitOutcome::Unsupported; }

DbResult<void> Adapter::noop() { co_return std::expected<void, DbError>{}; }

// Nothing is deferred by default: the call ends when `put_local` has ended, and with its result.
DbResult<void> Adapter::put_local_deferred(std::string_view name, boost::json::value doc) {
    co_return co_await put_local(name, std::move(doc));
}

// The answer is a null pointer, not an empty batch, so callers test it before calling `find`.
DbResult<std::shared_ptr<const RecordBatch>> Adapter::read_records(std::vector<std::string>) {
    co_return std::shared_ptr<const RecordBatch>();
}

// Binary search, so `records` must be in ascending byte order of id. Null means the batch has no
// entry for the id; a pointer to an empty optional means it has an entry without a record. With
// entries "a" and "c", a search for "b" stops at "c", which differs, and gives null. The pointer
// leads into the batch and lives no longer than it.
const std::optional<StoredRecord>* RecordBatch::find(std::string_view id) const {
    const auto at = std::ranges::lower_bound(records, id, std::less<>{},
                                             [](const auto& entry) -> std::string_view { return entry.first; });
    if (at == records.end() || at->first != id) return nullptr;
    return &at->second;
}

// Counts by reading: every row that `changes` returns after `since` is held in memory, so the cost
// grows with the feed and not with the count.
DbResult<uint64_t> Adapter::count_changes(ChangesCountQuery query) {
    ChangesQuery read;
    read.since = std::move(query.since);
    CO_TRY_ASSIGN(changes, co_await this->changes(std::move(read)));
    // `before` is exclusive: for rows 5, 6 and 7 and a `before` of 7 the count is 2. A text
    // sequence compares by its leading number, "15-g1AAAA" as 15, and an unreadable one counts as
    // 0.
    const auto below = [&](const ChangeRow& row) { return !query.before || row.seq.as_number() < *query.before; };
    co_return static_cast<uint64_t>(std::ranges::count_if(changes.results, below));
}

namespace {

json::array strings(const std::vector<std::string>& texts) {
    json::array out;
    out.reserve(texts.size());
    for (const auto& text : texts) out.emplace_back(text);
    return out;
}

const char* kind_name(const json::value& value) {
    switch (value.kind()) {
        case json::kind::null:
            return "null";
        case json::kind::bool_:
            return "a boolean";
        case json::kind::int64:
        // Signed and unsigned integers share one wording, because the parser's choice between them
        // means nothing to the reader of the message.
        case json::kind::uint64:
            return "an integer";
        case json::kind::double_:
            return "a floating point number";
        case json::kind::string:
            return "a string";
        case json::kind::array:
            return "a sequence";
        case json::kind::object:
            return "a map";
    }
    return "a value";
}

// An array where a security document belongs gives "invalid type: a sequence, expected struct
// SecurityDocument".
DbError invalid_type(const json::value& found, std::string_view expected) {
    return DbError::json("invalid type: " + std::string(kind_name(found)) + ", expected " + std::string(expected));
}

template <typename T>
std::expected<T, DbError> decoded(const json::value& value) {
    auto record = common::json::decode_value<T>(value);
    if (!record) return std::unexpected(DbError::json(record.error().message));
    return std::move(*record);
}

}  // namespace

namespace {

// A row's document in either of its forms; the text was written by the sorted writer, so it reads back.
std::optional<json::value> row_doc(const std::optional<json::value>& doc, const std::optional<DocText>& text) {
    // The value form wins when both are set, which also spares the parse. Text that does not parse
    // counts as no document, so the row is then written without its "doc" member.
    if (doc) return *doc;
    if (!text) return std::nullopt;
    auto parsed = common::json::parse(text->view());
    if (!parsed) return std::nullopt;
    return std::move(*parsed);
}

}  // namespace

json::value to_json(const AllDocsRowValue& value) { return common::json::encode_value(value); }

json::value to_json(const AllDocsRow& row) {
    // `row_text` stands for the whole row: once it parses, the other fields are not looked at. If
    // it does not parse, the row is built from them as usual.
    if (row.row_text) {
        if (auto parsed = common::json::parse(row.row_text->view())) return std::move(*parsed);
    }
    json::object out;
    if (row.id) out["id"] = *row.id;
    // The key is written unconditionally while its neighbours depend on being set, so a row that
    // carries only an error still tells which key it answers.
    out["key"] = row.key;
    if (row.value) out["value"] = to_json(*row.value);
    if (auto doc = row_doc(row.doc, row.doc_text)) out["doc"] = std::move(*doc);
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
    // Left out when unset, not written as null, so a reader can test for the member alone.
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
    // Written only when true; a missing member means the change is not a deletion.
    if (row.deleted) out["deleted"] = true;
    if (auto doc = row_doc(row.doc, row.doc_text)) out["doc"] = std::move(*doc);
    // An empty list that is set still gives "conflicts": [], while an unset one gives no member.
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

json::value to_json(const RevsDiffResult& result) { return common::json::encode_value(result); }

json::value to_json(const PurgeResponse& response) { return common::json::encode_value(response); }

json::value to_json(const SecurityGroup& group) { return common::json::encode_value(group); }

json::value to_json(const SecurityDocument& security) {
    json::object out;
    out["admins"] = to_json(security.admins);
    out["members"] = to_json(security.members);
    // Assigned by name after the two groups, so `extra` must not hold "admins" or "members": such
    // an entry would replace the group written above.
    for (const auto& [name, value] : security.extra) out[name] = value;
    return out;
}

json::value to_json(const BulkGetResponse& response) {
    json::array results;
    for (const auto& result : response.results) {
        json::array docs;
        for (const auto& doc : result.docs) {
            json::object entry;
            // `ok` and `error` are tested separately, and each document gives one entry, so the
            // entries keep the order and number of `result.docs`.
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
    return decoded<SecurityGroup>(value);
}

std::expected<AllDocsRowValue, DbError> all_docs_row_value_from_json(const json::value& value) {
    return decoded<AllDocsRowValue>(value);
}

std::expected<PurgeResponse, DbError> purge_response_from_json(const json::value& value) {
    return decoded<PurgeResponse>(value);
}

std::expected<SecurityDocument, DbError> security_from_json(const json::value& value) {
    // Worded here, as the other value readers of this file word a value of the wrong kind.
    if (!value.is_object()) return std::unexpected(invalid_type(value, "struct SecurityDocument"));
    // The value is known to be an object here, so a failure now concerns its members and carries
    // the decoder's own message.
    return decoded<SecurityDocument>(value);
}

std::expected<RevsDiffResult, DbError> revs_diff_result_from_json(const json::value& value) {
    return decoded<RevsDiffResult>(value);
}

}  // namespace dorvikdb
