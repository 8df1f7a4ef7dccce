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
};

// What each kind means on the wire and in text. One row per kind, in the enum's order; `error_name`,
// `http_status`, `default_reason`, `kind_from_name`, `kind_from_status` and `DbError::message` all read it.
struct DbErrorInfo {
    DbErrorKind kind;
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

inline constexpr DbErrorInfo DB_ERRORS[] = {
    {DbErrorKind::NotFound, "not_found", 404, "", "not found: ", true, true},
    {DbErrorKind::Conflict, "conflict", 409, CONFLICT_REASON, "conflict: document update conflict", false, true},
    {DbErrorKind::BadRequest, "bad_request", 400, "", "bad request: ", true, true},
    {DbErrorKind::Unauthorized, "unauthorized", 401, "You are not authorized", "unauthorized", false, true},
    {DbErrorKind::Forbidden, "forbidden", 403, "", "forbidden: ", true, true},
    {DbErrorKind::InvalidRev, "bad_request", 400, "Invalid rev format", "invalid revision format: ", true, false},
    {DbErrorKind::MissingId, "bad_request", 400, "Missing document id", "missing document id", false, false},
    {DbErrorKind::DatabaseExists, "file_exists", 412, "", "database already exists: ", true, false},
    {DbErrorKind::Database, "internal_server_error", 500, "", "database error: ", true, false},
    {DbErrorKind::NeedsUpgrade, "internal_server_error", 500, "", "", true, false},
    {DbErrorKind::Io, "internal_server_error", 500, "", "io error: ", true, false},
    {DbErrorKind::Json, "internal_server_error", 500, "", "json error: ", true, false},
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
static_assert(std::size(DB_ERRORS) == static_cast<std::size_t>(DbErrorKind::Json) + 1);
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

    DbErrorKind kind() const { return kind_; }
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

struct DocResult {
    std::string id;
    std::optional<std::string> rev;
    std::optional<std::string> error;
    std::optional<std::string> reason;
    bool ok = false;

    static DocResult success(std::string id, const Revision& rev);
    static DocResult success(std::string id, std::string rev);
    static DocResult failure(std::string id, std::string error, std::string reason);
    static DocResult conflict(std::string id);
    // Carries the document's own revision only when include_rev is set (replicated writes).
    static DocResult from_error(const Document& doc, bool include_rev, std::string error, std::string reason);

    // A successful result as itself; an error result as the DbError its name stands for.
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
