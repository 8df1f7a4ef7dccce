// Validation on write: who writes, the hooks the application registers, and the check of one document.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/document.hpp"
#include "dorvikdb/error.hpp"

#include <common/async/mutex.hpp>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace dorvikdb {

struct UserCtx {
    std::optional<std::string> name;
    std::vector<std::string> roles;

    static UserCtx admin() { return {std::nullopt, {"_admin"}}; }
    bool is_admin() const;
    friend bool operator==(const UserCtx&, const UserCtx&) = default;
};

bool has_role(const std::vector<std::string>& roles, std::string_view role);
bool is_db_admin(const UserCtx& user, const SecurityDocument& security);

class ValidationRequest;

// Shared by every handle and called from many tasks at once: implementations guard their own state.
class Validator {
public:
    virtual ~Validator() = default;
    virtual std::string name() const = 0;
    // May remove documents from the list; a removed document is not written. A document it changes keeps the
    // form it came in: in a write of read documents (`specials_read`) nothing reads its special members again.
    virtual DbResult<void> prepare(std::vector<Document>& docs);
    virtual DbResult<void> validate(const Document& incoming, const std::optional<Document>& stored,
                                    ValidationRequest& request) = 0;
    virtual DbResult<void> after_write(const std::vector<DocResult>& results);
    virtual void reset() {}
    // Local documents ("_local/" ids) are never validated; a validator that keeps its own state in some of them
    // refuses other writers here. Every write and deletion of a local document asks, by whatever route.
    virtual std::expected<void, DbError> check_local_write(std::string_view id, const UserCtx& user) const;
};

using ValidatorPtr = std::shared_ptr<Validator>;
using Validators = std::vector<ValidatorPtr>;

// One write call's context; the security object is loaded at most once, on first need.
class ValidationRequest {
public:
    ValidationRequest(AdapterPtr adapter, UserCtx user, BulkDocsOptions options)
        : adapter_(std::move(adapter)), user_(std::move(user)), new_edits_(options.new_edits) {}
    ValidationRequest(const ValidationRequest&) = delete;
    ValidationRequest& operator=(const ValidationRequest&) = delete;

    const UserCtx& user() const { return user_; }
    const AdapterPtr& adapter() const { return adapter_; }
    bool new_edits() const { return new_edits_; }

    DbResult<SecurityDocument> security();
    // NotFound answers none.
    static DbResult<std::optional<Document>> stored_doc(Adapter& adapter, std::string_view id, GetOptions options);

    // The records the write read for its batch from the request's adapter (null when it read none); set before
    // the first document is judged.
    const RecordBatch* records() const { return records_.get(); }
    void set_records(std::shared_ptr<const RecordBatch> records) { records_ = std::move(records); }
    // What the batch read tells of an id, answered without a store read; none when the batch did not read it.
    // The live winner: none when the id is not stored or its winner is a deletion (as a plain get() finds it).
    std::optional<std::optional<Document>> known_live_doc(std::string_view id) const;
    // Whether the id's winning revision is a stored deletion.
    std::optional<bool> known_winner_deleted(std::string_view id) const;

private:
    AdapterPtr adapter_;
    UserCtx user_;
    bool new_edits_;
    std::shared_ptr<const RecordBatch> records_;
    // The security object is read once per request, by whichever validation asks first. permit_ guards the
    // read and the write of security_; once filled_ is set (release), security_ never changes and is read
    // without the permit. The only lock of a request; nothing is awaited under it but the one read.
    common::async::Mutex permit_;
    std::atomic<bool> filled_{false};
    std::optional<SecurityDocument> security_;  // GUARDED_BY(permit_) until filled_
};

// Pass (no refusal) or a finished refusal for the one document; failures are the DbError of the call.
struct ValidationOutcome {
    std::optional<DocResult> refusal;
    bool passed() const { return !refusal.has_value(); }
};

// The first refusal of `check_local_write` among the validators.
std::expected<void, DbError> check_local_write(const Validators& validators, std::string_view id, const UserCtx& user);

DbResult<ValidationOutcome> validate_doc(const Validators& validators, Adapter& adapter, const Document& doc,
                                         ValidationRequest& request);

// A check of one document before the validators; an error that concerns the document alone refuses it.
using DocPrecheck = std::function<DbResult<void>(const Document&)>;

// Every validator's after-write hook on what a write stored, in registration order; the first failure ends it.
DbResult<void> run_after_write_hooks(const Validators& validators, const std::vector<DocResult>& written);

// The validate-then-write loop of every validated write: each document in turn through `precheck` (when set)
// and the validators, the accepted ones written to the request's adapter in one call, the results in request
// order, then the validators' after-write hooks on what was written.
DbResult<std::vector<DocResult>> validate_then_write(const Validators& validators, std::vector<Document> docs,
                                                     BulkDocsOptions options, ValidationRequest& request,
                                                     const DocPrecheck& precheck = {});

// Writes skip validation only for an administrator when no validator is registered.
bool needs_validation(const Validators& validators, const UserCtx& user);
AdapterPtr adapter_for_user(const Validators& validators, const UserCtx& user, AdapterPtr inner);

}  // namespace dorvikdb
