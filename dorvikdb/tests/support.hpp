// A validator that records its calls and refuses or fails chosen documents.
#pragma once

#include "dorvikdb/facade/database.hpp"
#include "dorvikdb/testing/store.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace dorvikdb::testing {

class RecordingValidator final : public Validator {
public:
    // An id without an entry is accepted.
    std::map<std::string, DbError> verdicts;  // id -> error answered by validate
    std::optional<DbError> prepare_error;
    int prepare_calls = 0;
    std::vector<std::string> validated;                   // ids, in call order
    std::vector<std::optional<std::string>> stored_revs;  // the stored revision each call was shown
    std::vector<std::vector<DocResult>> after_write_calls;

    std::string name() const override { return "recording"; }
    DbResult<void> prepare(std::vector<Document>&) override {
        // Counted before the error is answered, so a failing hook still shows up as called.
        ++prepare_calls;
        if (prepare_error) co_return std::unexpected(*prepare_error);
        co_return std::expected<void, DbError>{};
    }
    DbResult<void> validate(const Document& incoming, const std::optional<Document>& stored,
                            ValidationRequest&) override {
        // Both lists grow before the verdict is looked up, so refused documents are recorded too
        // and index i of one list belongs to index i of the other.
        validated.push_back(incoming.id);
        // nullopt covers two cases: no stored document, or a stored one without a revision.
        stored_revs.push_back(stored && stored->rev ? std::optional(stored->rev->to_string()) : std::nullopt);
        if (auto it = verdicts.find(incoming.id); it != verdicts.end()) co_return std::unexpected(it->second);
        co_return std::expected<void, DbError>{};
    }
    DbResult<void> after_write(const std::vector<DocResult>& results) override {
        after_write_calls.push_back(results);
        co_return std::expected<void, DbError>{};
    }
};

inline Document make_doc(std::string id, boost::json::object body = {}, std::optional<std::string> rev = {}) {
    Document doc;
    doc.id = std::move(id);
    doc.body = std::move(body);
    // `rev` has to be a revision that parses, such as "1-abc", because the parse result is
    // dereferenced directly.
    if (rev) doc.rev = *parse_rev(*rev);
    return doc;
}

// Compared before and after a call, or with 0 on a fresh store, to show that nothing was written.
inline std::uint64_t update_seq(const Database& db) { return run(db.info())->update_seq.as_number(); }

}  // namespace dorvikdb::testing
