/*
 * Turns error kinds into readable text, rebuilds errors from HTTP replies, and produces the
 * per-document results that bulk writes hand back. The table entries behind error_info and
 * DB_ERRORS decide whether a kind carries a payload, and several functions drop the reason on that
 * ground. Failing results are built through DocResult::failure, while into_put_result and
 * first_doc_result lead from a bulk result back to the answer of a single write.
 * bulk_results_to_doc_results joins the refusals made during preparation with what the store
 * reported.
 */
#include "dorvikdb/error.hpp"

#include "dorvikdb/document.hpp"
#include "dorvikdb/revision.hpp"

#include <common/json.hpp>
#include <common/text.hpp>

#include <deque>
#include <map>

namespace dorvikdb {

namespace {

// The path appears twice: raw at the start for reading, and shell-quoted at the end so that the
// command can be pasted as one argument.
std::string needs_upgrade_message(const std::string& path) {
    std::string out = path;
    out +=
        " was written by dorvikdb 0.4 or earlier and must be upgraded once before this version can open it; "
        "the file was not modified.";
    out +=
        " From the library API, upgrade it with TlvdAdapter::upgrade(path, UpgradePolicy::WithBackup(None)) or "
        "open it with Database::open_with(path, name, "
        "OpenOptions::new().upgrade(UpgradePolicy::WithBackup(None))); from the command line, run: dorvikdb migrate ";
    out += shell_quote(path);
    out += ". Each writes a verified backup first. After the upgrade dorvikdb 0.4 can no longer open the file";
    return out;
}

// The ranges are compared as plain ASCII, so the locale has no say and a path with bytes above 127
// ends up quoted.
bool shell_safe(unsigned char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("%+,-./:=@_").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

// Inside single quotes a shell takes everything literally except the quote itself, so a quote
// closes the string, adds an escaped quote and opens it again: it's.db becomes 'it'\''s.db'.
std::string shell_quote(std::string_view path) {
    // all_of is true for an empty range, so the emptiness test is what sends an empty path on to
    // become '' instead of vanishing from the command line.
    if (!path.empty() &&
        std::all_of(path.begin(), path.end(), [](char c) { return shell_safe(static_cast<unsigned char>(c)); })) {
        return std::string(path);
    }
    std::string out = "'";
    for (char c : path) {
        if (c == '\'') {
            out += "'\\''";
        } else {
            out += c;
        }
    }
    out += '\'';
    return out;
}

// NeedsUpgrade comes first because its detail is a path to build a whole text around; for other
// kinds the detail is appended to the fixed message, and only if the kind has a payload.
std::string DbError::message() const {
    if (kind_ == DbErrorKind::NeedsUpgrade) return needs_upgrade_message(detail_);
    const DbErrorInfo& info = error_info(kind_);
    std::string out(info.message);
    if (info.has_payload) out += detail_;
    return out;
}

// A body that is no object, or whose reason is absent or not a string, leaves the reason empty;
// the status alone picks the kind. A status without a kind becomes a database error that quotes
// the status and the whole body.
DbError DbError::from_http(uint16_t status, const boost::json::value& body) {
    std::string reason;
    if (const auto* object = body.if_object()) {
        if (const auto* member = object->if_contains("reason"); member && member->is_string()) {
            reason = std::string(member->get_string());
        }
    }
    if (const auto kind = kind_from_status(status)) {
        // Kinds without a payload drop the reason.
        return error_info(*kind).has_payload ? DbError(*kind, std::move(reason)) : DbError(*kind);
    }
    return database("HTTP " + std::to_string(status) + ": " + common::json::to_string(body));
}

DocResult DocResult::success(std::string id, const Revision& rev) { return success(std::move(id), rev.to_string()); }

DocResult DocResult::success(std::string id, std::string rev) {
    return DocResult{std::move(id), std::move(rev), std::nullopt, std::nullopt, true};
}

// Only rows marked read_back or belonging to the BadRequest family can match, ignoring ASCII case.
// A name that matches none of them comes back as BadRequest, so the caller gets a usable kind for
// unknown text too.
DbErrorKind doc_error_from_name(std::string_view name) {
    for (const auto& row : DB_ERRORS) {
        const bool per_document = row.read_back || row.family == DbErrorKind::BadRequest;
        if (per_document && common::equal_ignoring_ascii_case(row.name, name)) return row.kind;
    }
    return DbErrorKind::BadRequest;
}

DocResult DocResult::failure(std::string id, DbErrorKind error, std::string reason) {
    return DocResult{std::move(id), std::nullopt, error, std::move(reason), false};
}

DocResult DocResult::conflict(std::string id) {
    return failure(std::move(id), DbErrorKind::Conflict, std::string(CONFLICT_REASON));
}

// The rev is filled in only on request and only if the document has one; otherwise it stays empty
// as failure left it.
DocResult DocResult::from_error(const Document& doc, bool include_rev, DbErrorKind error, std::string reason) {
    DocResult result = failure(doc.id, error, std::move(reason));
    if (include_rev && doc.rev) result.rev = doc.rev->to_string();
    return result;
}

std::optional<std::string_view> DocResult::error_name() const {
    if (!error) return std::nullopt;
    return dorvikdb::error_name(*error);
}

// The message falls back from the reason to the error's name and then to a fixed text, and a
// failure without a kind counts as BadRequest.
std::expected<DocResult, DbError> DocResult::into_put_result() const {
    if (ok) return *this;
    std::string message = reason ? *reason : error ? std::string(*error_name()) : "document write failed";
    DbErrorKind kind = error.value_or(DbErrorKind::BadRequest);
    // A stub refusal answers a single write as a plain bad request; the other kinds keep their own name.
    if (kind == DbErrorKind::MissingStub) kind = DbErrorKind::BadRequest;
    // A missing document is named by its id, not by the reason; kinds without a payload drop the message.
    if (kind == DbErrorKind::NotFound) return std::unexpected(DbError::not_found(id));
    if (!error_info(kind).has_payload) return std::unexpected(DbError(kind));
    return std::unexpected(DbError(kind, std::move(message)));
}

// An empty result means that the error does not belong to one document, so the caller has to treat
// it as a failure of the whole call. BadRequest is reported as Forbidden here, with its detail
// kept as the reason.
std::optional<DocResult> to_doc_error(const Document& doc, bool include_rev, const DbError& err) {
    switch (err.kind()) {
        case DbErrorKind::Conflict:
            return DocResult::from_error(doc, include_rev, DbErrorKind::Conflict, std::string(CONFLICT_REASON));
        case DbErrorKind::BadRequest:
        case DbErrorKind::Forbidden:
            return DocResult::from_error(doc, include_rev, DbErrorKind::Forbidden, err.detail());
        case DbErrorKind::Unauthorized:
            return DocResult::from_error(doc, include_rev, DbErrorKind::Unauthorized, "unauthorized");
        default:
            return std::nullopt;
    }
}

// Results follow the order of the prepared entries, with refusals in their places. `written`
// leaves the refusals out and holds just what the store reported or what is filled in for it.
MergedResults bulk_results_to_doc_results(const std::vector<PreparedResult>& prepared,
                                          std::vector<DocResult> store_results, bool new_edits) {
    const auto accepted = static_cast<std::size_t>(
        std::count_if(prepared.begin(), prepared.end(), [](const PreparedResult& p) { return p.accepted; }));
    // Positions can be trusted only when the store answered once per accepted entry. With three
    // accepted and two results, the second result might belong to the third entry, so matching
    // goes by id instead.
    const bool by_id = !store_results.empty() && store_results.size() != accepted;

    MergedResults out;
    out.merged.reserve(prepared.size());
    std::map<std::string, std::deque<std::size_t>> queues;
    std::vector<bool> taken(store_results.size(), false);
    if (by_id) {
        // One id may occur several times in a batch, so its result indexes queue up and are handed
        // out first come, first served.
        for (std::size_t i = 0; i < store_results.size(); ++i) queues[store_results[i].id].push_back(i);
    }
    std::size_t next_position = 0;
    for (const auto& entry : prepared) {
        if (!entry.accepted) {
            out.merged.push_back(entry.refused);
            continue;
        }
        std::optional<std::size_t> index;
        if (by_id) {
            if (auto it = queues.find(entry.entry.id); it != queues.end() && !it->second.empty()) {
                index = it->second.front();
                it->second.pop_front();
            }
        } else if (next_position < store_results.size()) {
            index = next_position++;
        }
        if (index) {
            taken[*index] = true;
            // The copy must precede the move below, which empties the stored result.
            out.written.push_back(store_results[*index]);
            out.merged.push_back(std::move(store_results[*index]));
        } else if (!new_edits) {
            DocResult written{entry.entry.id, entry.entry.rev, std::nullopt, std::nullopt, true};
            out.written.push_back(written);
            out.merged.push_back(std::move(written));
        }
    }
    // Results whose id matched no accepted entry are appended rather than lost. Matching by
    // position leaves none over, since the counts are then equal or there are no results.
    if (by_id) {
        for (std::size_t i = 0; i < store_results.size(); ++i) {
            if (taken[i]) continue;
            out.written.push_back(store_results[i]);
            out.merged.push_back(std::move(store_results[i]));
        }
    }
    return out;
}

std::expected<DocResult, DbError> first_doc_result(std::vector<DocResult> results) {
    if (results.empty())
        return std::unexpected(DbError::database("bulk_docs returned no result for the written document"));
    return std::move(results.front());
}

}  // namespace dorvikdb
