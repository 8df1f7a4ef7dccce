// The one error type of the document database, and the per-document results of a batch write.
#pragma once

#include <boost/json/value.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

struct Document;
struct Revision;

enum class DbErrorKind {
    NotFound,
    Conflict,
    BadRequest,
    Unauthorized,
    Forbidden,
    InvalidRev,
    MissingId,
    DatabaseExists,
    Database,
    NeedsUpgrade,
    Io,
    Json,
    // Refinements of BadRequest: callers see BadRequest (`DbError::kind`), the reply carries their own name.
    IllegalDocId,
    DocValidation,
    InvalidOperator,
    BadArg,
    InvalidSelector,
    InvalidFieldName,
    InvalidSortField,
    InvalidSelectorJson,
    MissingRequiredKey,
    QueryParseError,
    // A per-document refusal only: a stub naming no stored attachment.
    MissingStub,
};

// What each kind means on the wire and in text. One row per kind, in the enum's order; `error_name`,
// `http_status`, `default_reason`, `kind_from_name`, `kind_from_status`, `DbError::kind` and `DbError::message`
// all read it.
struct DbErrorInfo {
    DbErrorKind kind;
    DbErrorKind family;     // the kind callers test for: BadRequest for its refinements, else the kind itself
    std::string_view name;  // the CouchDB error name of a reply
    uint16_t http_status;
    // The reply's reason when the kind carries no text of its own; empty: the error's text (kinds with a
    // payload) or its display text (server-side failures).
    std::string_view reason;
    // The display text: the fixed text of a kind without payload, else the prefix before the payload.
    std::string_view message;
    bool has_payload;
    // A reply's error name or status reads back as this kind (a remote reply, a per-document result). Kinds
    // that share a name with another, or that stand for a failure on the server's side, do not.
    bool read_back;
};

inline constexpr std::string_view CONFLICT_REASON = "Document update conflict.";

namespace detail {
using K = DbErrorKind;
constexpr DbErrorInfo bad_request_row(DbErrorKind kind, std::string_view name) {
    return {kind, K::BadRequest, name, 400, "", "bad request: ", true, false};
}
}  // namespace detail

inline constexpr DbErrorInfo DB_ERRORS[] = {
    {detail::K::NotFound, detail::K::NotFound, "not_found", 404, "", "not found: ", true, true},
    {detail::K::Conflict, detail::K::Conflict, "conflict", 409, CONFLICT_REASON, "conflict: document update conflict",
     false, true},
    {detail::K::BadRequest, detail::K::BadRequest, "bad_request", 400, "", "bad request: ", true, true},
    {detail::K::Unauthorized, detail::K::Unauthorized, "unauthorized", 401, "You are not authorized", "unauthorized",
     false, true},
    {detail::K::Forbidden, detail::K::Forbidden, "forbidden", 403, "", "forbidden: ", true, true},
    {detail::K::InvalidRev, detail::K::InvalidRev, "bad_request", 400, "Invalid rev format",
     "invalid revision format: ", true, false},
    {detail::K::MissingId, detail::K::MissingId, "bad_request", 400, "Missing document id", "missing document id",
     false, false},
    {detail::K::DatabaseExists, detail::K::DatabaseExists, "file_exists", 412, "", "database already exists: ", true,
     false},
    {detail::K::Database, detail::K::Database, "internal_server_error", 500, "", "database error: ", true, false},
    {detail::K::NeedsUpgrade, detail::K::NeedsUpgrade, "internal_server_error", 500, "", "", true, false},
    {detail::K::Io, detail::K::Io, "internal_server_error", 500, "", "io error: ", true, false},
    {detail::K::Json, detail::K::Json, "internal_server_error", 500, "", "json error: ", true, false},
    detail::bad_request_row(detail::K::IllegalDocId, "illegal_docid"),
    detail::bad_request_row(detail::K::DocValidation, "doc_validation"),
    detail::bad_request_row(detail::K::InvalidOperator, "invalid_operator"),
    detail::bad_request_row(detail::K::BadArg, "bad_arg"),
    detail::bad_request_row(detail::K::InvalidSelector, "invalid_selector"),
    detail::bad_request_row(detail::K::InvalidFieldName, "invalid_field_name"),
    detail::bad_request_row(detail::K::InvalidSortField, "invalid_sort_field"),
    detail::bad_request_row(detail::K::InvalidSelectorJson, "invalid_selector_json"),
    detail::bad_request_row(detail::K::MissingRequiredKey, "missing_required_key"),
    detail::bad_request_row(detail::K::QueryParseError, "query_parse_error"),
    detail::bad_request_row(detail::K::MissingStub, "missing_stub"),
};

constexpr const DbErrorInfo& error_info(DbErrorKind kind) { return DB_ERRORS[static_cast<std::size_t>(kind)]; }
constexpr std::string_view error_name(DbErrorKind kind) { return error_info(kind).name; }
constexpr uint16_t http_status(DbErrorKind kind) { return error_info(kind).http_status; }
constexpr std::string_view default_reason(DbErrorKind kind) { return error_info(kind).reason; }

// The kind a reply's error name stands for; none for a name no read-back kind carries. Exact and
// case-sensitive.
constexpr std::optional<DbErrorKind> kind_from_name(std::string_view name) {
    for (const auto& row : DB_ERRORS) {
        if (row.read_back && row.name == name) return row.kind;
    }
    return std::nullopt;
}

constexpr std::optional<DbErrorKind> kind_from_status(uint16_t status) {
    for (const auto& row : DB_ERRORS) {
        if (row.read_back && row.http_status == status) return row.kind;
    }
    return std::nullopt;
}

namespace detail {
constexpr bool db_errors_in_kind_order() {
    for (std::size_t i = 0; i < std::size(DB_ERRORS); ++i) {
        if (static_cast<std::size_t>(DB_ERRORS[i].kind) != i) return false;
    }
    return true;
}
}  // namespace detail
static_assert(std::size(DB_ERRORS) == static_cast<std::size_t>(DbErrorKind::MissingStub) + 1);
static_assert(detail::db_errors_in_kind_order());

class DbError {
public:
    DbError(DbErrorKind kind, std::string detail = {}) : kind_(kind), detail_(std::move(detail)) {}

    static DbError not_found(std::string text) { return {DbErrorKind::NotFound, std::move(text)}; }
    static DbError conflict() { return {DbErrorKind::Conflict}; }
    static DbError bad_request(std::string text) { return {DbErrorKind::BadRequest, std::move(text)}; }
    static DbError unauthorized() { return {DbErrorKind::Unauthorized}; }
    static DbError forbidden(std::string text) { return {DbErrorKind::Forbidden, std::move(text)}; }
    static DbError invalid_rev(std::string text) { return {DbErrorKind::InvalidRev, std::move(text)}; }
    static DbError missing_id() { return {DbErrorKind::MissingId}; }
    static DbError database_exists(std::string name) { return {DbErrorKind::DatabaseExists, std::move(name)}; }
    static DbError database(std::string text) { return {DbErrorKind::Database, std::move(text)}; }
    // The path as the platform displays it.
    static DbError needs_upgrade(std::string path) { return {DbErrorKind::NeedsUpgrade, std::move(path)}; }
    // The operating system's own message of the I/O error.
    static DbError io(std::string message) { return {DbErrorKind::Io, std::move(message)}; }
    // The JSON reader's or writer's own message.
    static DbError json(std::string message) { return {DbErrorKind::Json, std::move(message)}; }

    // An error reply of a remote server.
    static DbError from_http(uint16_t status, const boost::json::value& body);

    // The kind callers decide by: a refinement of BadRequest reads as BadRequest.
    DbErrorKind kind() const { return error_info(kind_).family; }
    // The kind itself, which names the reply.
    DbErrorKind code() const { return kind_; }
    // The payload: the text, the database name, the path, or the I/O or JSON message; empty for kinds without one.
    const std::string& detail() const { return detail_; }
    // The error's text form, for example "not found: missing".
    std::string message() const;

    friend bool operator==(const DbError&, const DbError&) = default;

private:
    DbErrorKind kind_;
    std::string detail_;
};

// A path quoted for a command shell, as the upgrade hint prints it.
std::string shell_quote(std::string_view path);

// The kind a per-document result's error name stands for, as a peer sends it: the name of a read-back kind or
// of a refinement of BadRequest, in any case; any other name reads as BadRequest.
DbErrorKind doc_error_from_name(std::string_view name);

struct DocResult {
    std::string id;
    std::optional<std::string> rev;
    std::optional<DbErrorKind> error;  // written as the row's name (`error_name`)
    std::optional<std::string> reason;
    bool ok = false;

    static DocResult success(std::string id, const Revision& rev);
    static DocResult success(std::string id, std::string rev);
    static DocResult failure(std::string id, DbErrorKind error, std::string reason);
    static DocResult conflict(std::string id);
    // Carries the document's own revision only when include_rev is set (replicated writes).
    static DocResult from_error(const Document& doc, bool include_rev, DbErrorKind error, std::string reason);

    // The error's name in a reply row; none for a success.
    std::optional<std::string_view> error_name() const;
    // A successful result as itself; an error result as the DbError its kind stands for.
    std::expected<DocResult, DbError> into_put_result() const;

    friend bool operator==(const DocResult&, const DocResult&) = default;
};

// Conflict, BadRequest, Forbidden and Unauthorized concern one document; every other kind fails the batch.
std::optional<DocResult> to_doc_error(const Document& doc, bool include_rev, const DbError& err);

// One entry of a validated batch, in request order.
struct PreparedResult {
    struct Accepted {
        std::string id;
        std::optional<std::string> rev;
    };
    bool accepted = false;
    DocResult refused;  // when !accepted
    Accepted entry;     // when accepted

    static PreparedResult refuse(DocResult result) { return {false, std::move(result), {}}; }
    static PreparedResult accept(std::string id, std::optional<std::string> rev) {
        return {true, {}, {std::move(id), std::move(rev)}};
    }
};

struct MergedResults {
    std::vector<DocResult> merged;   // the batch's answer, in request order
    std::vector<DocResult> written;  // what the store wrote
};
MergedResults bulk_results_to_doc_results(const std::vector<PreparedResult>& prepared,
                                          std::vector<DocResult> store_results, bool new_edits);

std::expected<DocResult, DbError> first_doc_result(std::vector<DocResult> results);

}  // namespace dorvikdb
