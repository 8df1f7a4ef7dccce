// A small in-memory store behind the adapter interface, for exercising validation over real write steps.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/write.hpp"

#include <common/try.hpp>

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvikdb::testing {

class MemoryAdapter : public Adapter {
public:
    struct Stored {
        RevTree tree;
        std::map<std::string, Document> bodies;  // by revision text
    };
    std::map<std::string, Stored> docs;
    SecurityDocument security;
    std::optional<DbError> get_failure;  // makes every get fail with this error
    int get_calls = 0;
    int security_calls = 0;
    int bulk_calls = 0;
    std::vector<std::pair<std::string, std::string>> attachment_calls;

    DbResult<DbInfo> info() override { co_return DbInfo{"memory"}; }
    DbResult<std::string> id() override { co_return std::string("memory"); }

    DbResult<Document> get(std::string_view doc_id, GetOptions options) override {
        ++get_calls;
        if (get_failure) co_return std::unexpected(*get_failure);
        auto it = docs.find(std::string(doc_id));
        if (it == docs.end()) co_return std::unexpected(DbError::not_found("missing"));
        std::string rev = options.rev ? *options.rev : it->second.tree.winner()->to_string();
        auto body = it->second.bodies.find(rev);
        if (body == it->second.bodies.end()) co_return std::unexpected(DbError::not_found("missing"));
        if (!options.rev && body->second.deleted) co_return std::unexpected(DbError::not_found("deleted"));
        co_return body->second;
    }

    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> batch, BulkDocsOptions options) override {
        ++bulk_calls;
        std::vector<DocResult> out;
        for (auto& doc : batch) {
            auto& stored = docs[doc.id];
            const RevTree* tree = stored.tree.empty() ? nullptr : &stored.tree;
            std::optional<PreparedWrite> write;
            if (options.new_edits) {
                auto result = write_doc_revision(tree, doc, nullptr, {.inherit_attachments = true, .revs_limit = 1000});
                if (auto* refused = std::get_if<DocResult>(&result)) {
                    out.push_back(*refused);
                    continue;
                }
                write = std::move(std::get<PreparedWrite>(result));
            } else {
                auto result = write_replicated_revision(tree, doc, {.body_stored = false, .revs_limit = 1000});
                if (result.kind != ReplicatedWriteResult::Kind::Write) {
                    out.push_back(result.result);
                    continue;
                }
                write = std::move(result.write);
            }
            Document body;
            body.id = write->doc_id;
            body.rev = write->rev;
            body.body = write->body;
            body.deleted = write->deleted;
            stored.tree = std::move(write->tree);
            stored.bodies[write->rev.to_string()] = std::move(body);
            out.push_back(DocResult::success(write->doc_id, write->rev));
        }
        co_return out;
    }

    DbResult<AllDocsResponse> all_docs(AllDocsOptions) override { co_return AllDocsResponse{}; }
    DbResult<ChangesResponse> changes(ChangesQuery) override { co_return ChangesResponse{}; }

    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override {
        RevsDiffResponse out;
        for (const auto& [id, revs] : request) {
            auto it = docs.find(id);
            CO_TRY_ASSIGN(diff, RevTree::revs_diff(it == docs.end() ? nullptr : &it->second.tree, revs));
            if (diff) out.emplace(id, std::move(*diff));
        }
        co_return out;
    }

    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem>) override { co_return BulkGetResponse{}; }
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view, std::string,
                                       std::string_view) override {
        attachment_calls.emplace_back(doc_id, name);
        co_return DocResult::success(std::string(doc_id), "9-att");
    }
    DbResult<std::string> get_attachment(std::string_view, std::string_view, GetAttachmentOptions) override {
        co_return std::unexpected(DbError::not_found("missing"));
    }
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name, std::string_view) override {
        attachment_calls.emplace_back(doc_id, name);
        co_return DocResult::success(std::string(doc_id), "9-att");
    }
    DbResult<boost::json::value> get_local(std::string_view) override {
        co_return std::unexpected(DbError::not_found("missing"));
    }
    DbResult<void> put_local(std::string_view, boost::json::value) override {
        co_return std::expected<void, DbError>{};
    }
    DbResult<void> remove_local(std::string_view) override { co_return std::expected<void, DbError>{}; }
    DbResult<void> compact() override { co_return std::expected<void, DbError>{}; }
    DbResult<void> destroy() override { co_return std::expected<void, DbError>{}; }
    std::optional<ChangeReceiver> subscribe() override { return std::nullopt; }
    DbResult<PurgeResponse> purge(PurgeRequest) override { co_return PurgeResponse{}; }
    DbResult<SecurityDocument> get_security() override {
        ++security_calls;
        co_return security;
    }
    DbResult<void> put_security(SecurityDocument s) override {
        security = std::move(s);
        co_return std::expected<void, DbError>{};
    }
};

}  // namespace dorvikdb::testing
