// The one error type of the document database, and the per-document results of a batch write.
#pragma once

#include <boost/json/value.hpp>

#include <cstdint>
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
    static DbError from_http(std::uint16_t status, const boost::json::value& body);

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
