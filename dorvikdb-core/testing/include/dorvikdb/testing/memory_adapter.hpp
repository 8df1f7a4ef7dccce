// A small in-memory store behind the adapter interface, for exercising validation and replication over real
// write steps: revision trees, a change log, bulk reads with histories and attachment data, local documents.
// It has no change broadcast and the interface's wait for changes.
#pragma once

#include "dorvikdb/adapter.hpp"
#include "dorvikdb/write.hpp"

#include <common/try.hpp>

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace dorvikdb::testing {

// Each finished write in bulk_docs moves docs, change_log and update_seq together, and the reading
// methods rely on them agreeing: a change_log entry names a document in docs whose seq is that
// entry's key. The fields are public, so code that sets one directly has to keep this link itself.
class MemoryAdapter : public Adapter {
public:
    struct Stored {
        RevTree tree;
        // Bodies stay here after a newer revision replaces them, so get can still return an old
        // revision by name. A tree may also hold revisions with no body, such as ancestors that
        // arrived only as replicated history.
        std::map<std::string, Document> bodies;  // by revision text
        // Zero until the first write; real sequences start at 1.
        uint64_t seq = 0;                        // of the document's last change
    };
    std::map<std::string, Stored> docs;
    std::string database_id = "memory";
    uint64_t update_seq = 0;
    std::map<uint64_t, std::string> change_log;  // sequence -> document id, one entry per document
    // Stored attachments carry no bytes; their digest leads here, so equal content is kept once
    // across documents.
    std::map<std::string, std::string> blobs;    // attachment digest -> bytes
    std::map<std::string, boost::json::value> locals;
    SecurityDocument security;
    // Checked after get_calls is raised, so failed calls are counted too. bulk_get does not
    // consult it.
    std::optional<DbError> get_failure;  // makes every get fail with this error
    int get_calls = 0;
    int security_calls = 0;
    int bulk_calls = 0;
    // Document id and attachment name, in call order, from both put_attachment and
    // remove_attachment; an entry does not tell which of the two it was.
    std::vector<std::pair<std::string, std::string>> attachment_calls;

    DbResult<DbInfo> info() override {
        DbInfo info{"memory"};
        info.doc_count = docs.size();
        info.update_seq = Seq(update_seq);
        co_return info;
    }
    DbResult<std::string> id() override { co_return database_id; }

    // With no revision asked for, the winner is read and a deleted winner answers not found. A
    // revision asked for by name is returned even when it is a deletion.
    DbResult<Document> get(std::string_view doc_id, GetOptions options) override {
        ++get_calls;
        if (get_failure) co_return std::unexpected(*get_failure);
        auto it = docs.find(std::string(doc_id));
        if (it == docs.end() || it->second.tree.empty()) co_return std::unexpected(DbError::not_found("missing"));
        std::string rev = options.rev ? *options.rev : it->second.tree.winner()->to_string();
        // If the text does not parse or the tree gives no descendant, rev stays as asked and the
        // body lookup below decides.
        if (options.rev && options.latest) {
            const auto asked = parse_rev(*options.rev);
            const auto leaf = asked ? it->second.tree.latest_descendant(asked->pos, asked->hash) : std::nullopt;
            if (leaf) rev = leaf->to_string();
        }
        auto body = it->second.bodies.find(rev);
        if (body == it->second.bodies.end()) co_return std::unexpected(DbError::not_found("missing"));
        if (!options.rev && body->second.deleted) co_return std::unexpected(DbError::not_found("deleted"));
        co_return body->second;
    }

    // Documents are written one after another, so a second entry for the same id in a batch meets
    // the tree the first one left. Each input gets one result in the same place, and a refused
    // document does not stop the rest.
    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> batch, BulkDocsOptions options) override {
        ++bulk_calls;
        std::vector<DocResult> out;
        for (auto& doc : batch) {
            // This creates the record before the write is decided. A refused first write leaves it
            // with an empty tree, which is why readers test for that as well as for an absent id.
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
                const auto rev = replicated_rev(doc);
                // Looked up before the write, so the write step can tell a revision known only
                // from history from one whose body is already held.
                const bool body_stored = rev && stored.bodies.contains(rev->to_string());
                auto result = write_replicated_revision(tree, doc, {.body_stored = body_stored, .revs_limit = 1000});
                // Other kinds already carry their final result; nothing is stored and no sequence
                // is used up.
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
            body.attachments = write->attachments;
            // The bytes go to blobs under their digest, and bulk_get_one puts them back.
            for (auto& [name, attachment] : body.attachments) attachment.data.reset();
            for (auto& blob : write->new_blobs) blobs.insert_or_assign(blob.digest, std::move(blob.data));
            // The write step read the old tree through a pointer to this very member, so it is
            // replaced only once the write is complete.
            stored.tree = std::move(write->tree);
            stored.bodies[write->rev.to_string()] = std::move(body);
            // Erase under the old sequence before seq is overwritten, or the document would be
            // listed twice. With A at 1 and B at 2, writing A again drops 1 and adds 3, leaving 2
            // and 3. On a first write seq is 0 and nothing is erased.
            change_log.erase(stored.seq);
            stored.seq = ++update_seq;
            change_log.emplace(stored.seq, write->doc_id);
            out.push_back(DocResult::success(write->doc_id, write->rev));
        }
        co_return out;
    }

    DbResult<AllDocsResponse> all_docs(AllDocsOptions) override { co_return AllDocsResponse{}; }
    DbResult<ChangesResponse> changes(ChangesQuery query) override {
        ChangesResponse out;
        out.last_seq = Seq(update_seq);
        // upper_bound leaves out the since sequence itself, so a caller can pass back the last_seq
        // it was given.
        for (auto it = change_log.upper_bound(query.since.as_number()); it != change_log.end(); ++it) {
            const auto& [seq, id] = *it;
            // Filtered before the limit is tested, so skipped documents do not use it up.
            if (query.doc_ids && std::ranges::find(*query.doc_ids, id) == query.doc_ids->end()) continue;
            // With changes at 2, 3 and 5 and a limit of 2, this stops at 5 and last_seq stays 3,
            // where the next call resumes.
            if (query.limit && out.results.size() == *query.limit) break;
            const RevTree& tree = docs.at(id).tree;
            ChangeRow row{Seq(seq), id, {}, tree.winner_deleted()};
            if (query.all_leaves) {
                for (const auto& leaf : tree.leaves()) row.changes.push_back({leaf.rev().to_string()});
            } else {
                row.changes.push_back({tree.winner()->to_string()});
            }
            out.results.push_back(std::move(row));
            out.last_seq = Seq(seq);
        }
        co_return out;
    }

    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) override {
        RevsDiffResponse out;
        for (const auto& [id, revs] : request) {
            auto it = docs.find(id);
            // An unknown id is compared against no tree at all; an id whose diff comes back empty
            // is left out of the answer.
            CO_TRY_ASSIGN(diff, RevTree::revs_diff(it == docs.end() ? nullptr : &it->second.tree, revs));
            if (diff) out.emplace(id, std::move(*diff));
        }
        co_return out;
    }

    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) override {
        BulkGetResponse out;
        for (const auto& item : items) {
            BulkGetResult result{item.id, {}};
            result.docs.push_back(bulk_get_one(item));
            out.results.push_back(std::move(result));
        }
        co_return out;
    }
    DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view, std::string,
                                       std::string_view) override {
        attachment_calls.emplace_back(doc_id, name);
        // The revision is a fixed text and docs is not touched, so a later get does not show the
        // attachment.
        co_return DocResult::success(std::string(doc_id), "9-att");
    }
    DbResult<std::string> get_attachment(std::string_view, std::string_view, GetAttachmentOptions) override {
        co_return std::unexpected(DbError::not_found("missing"));
    }
    DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name, std::string_view) override {
        attachment_calls.emplace_back(doc_id, name);
        co_return DocResult::success(std::string(doc_id), "9-att");
    }
    DbResult<boost::json::value> get_local(std::string_view name) override {
        auto it = locals.find(std::string(name));
        // The error carries the _local/ prefix, while the map key is the bare name.
        if (it == locals.end()) co_return std::unexpected(DbError::not_found("_local/" + std::string(name)));
        co_return it->second;
    }
    DbResult<void> put_local(std::string_view name, boost::json::value doc) override {
        locals.insert_or_assign(std::string(name), std::move(doc));
        co_return std::expected<void, DbError>{};
    }
    DbResult<void> remove_local(std::string_view name) override {
        // Removing a name that is not there also succeeds.
        locals.erase(std::string(name));
        co_return std::expected<void, DbError>{};
    }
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

private:
    // The revision as a replicator fetches it: history, deletion and attachment data.
    BulkGetDoc bulk_get_one(const BulkGetItem& item) const {
        auto missing = [&](std::string rev) {
            return BulkGetDoc{std::nullopt, BulkGetError{item.id, std::move(rev), "not_found", "missing"}};
        };
        auto it = docs.find(item.id);
        if (it == docs.end() || it->second.tree.empty()) return missing(item.rev.value_or(""));
        // Unlike get, a deleted winner is returned here, since a replicator has to see deletions.
        const std::string rev = item.rev ? *item.rev : it->second.tree.winner()->to_string();
        auto body = it->second.bodies.find(rev);
        if (body == it->second.bodies.end()) return missing(rev);
        // A copy, so the attachment bytes filled in below do not end up in the stored body.
        Document doc = body->second;
        for (auto& [name, attachment] : doc.attachments) {
            if (auto blob = blobs.find(attachment.digest); blob != blobs.end()) attachment.data = blob->second;
        }
        boost::json::object json = doc.to_json().as_object();
        boost::json::array ids;
        // Bodies outlive trimming of the tree, so the revision may no longer be found; ids is then
        // an empty list.
        for (auto& hash : it->second.tree.find_rev(doc.rev->pos, doc.rev->hash).value_or(std::vector<std::string>{})) {
            ids.emplace_back(hash);
        }
        // Generations count down from start: start 3 with ids c, b, a stands for 3-c, 2-b, 1-a.
        json["_revisions"] = boost::json::object{{"start", doc.rev->pos}, {"ids", std::move(ids)}};
        return BulkGetDoc{boost::json::value(std::move(json)), std::nullopt};
    }
};

}  // namespace dorvikdb::testing
