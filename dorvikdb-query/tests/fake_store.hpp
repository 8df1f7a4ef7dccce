// A small store behind the adapter interface for the query tests: one revision per document, a change
// sequence per write, and counters of what the query code asked for.
#pragma once

#include "dorvikdb/adapter.hpp"

#include <boost/json/value.hpp>

#include <map>
#include <string>
#include <vector>

namespace dorvikdb::testing {

// Keeps documents in a map and sends each write through put, which numbers it; bulk_docs adds a
// revision check in front. The state is public, so a test can set up a store, swap its id or make
// a changes call fail, then look at the recorded queries. Operations outside documents, listings
// and changes mostly answer with the error from unsupported.
class FakeStore : public Adapter {
public:
    struct Stored {
        // Number of writes so far, deletions included; it is the number in front of the revision.
        uint64_t pos = 0;
        bool deleted = false;
        boost::json::object body;  // without special members
        // Sequence of the latest write. An earlier one is overwritten, so a document appears once
        // in the changes.
        uint64_t seq = 0;
    };
    // Ordered by id, which gives listings their order. Deleted documents stay as entries so that
    // changes can report them.
    std::map<std::string, Stored> docs;
    // Giving this another value makes indexed_ids take the store for a recreated one and rebuild
    // its rows.
    std::string store_id = "store-1";
    uint64_t seq = 0;
    std::vector<ChangesQuery> changes_calls;
    std::vector<AllDocsOptions> all_docs_calls;
    std::optional<DbError> changes_failure;  // returned from the changes call numbered changes_failure_at
    // Counted from one, since a call is recorded before the comparison; zero therefore matches no
    // call.
    std::size_t changes_failure_at = 0;

    // Writes as a client would, ignoring revision checks; the body may hold "_deleted".
    void put(const std::string& id, boost::json::object body) {
        // Creates the entry on a first write, with pos 0 that becomes 1 below.
        auto& stored = docs[id];
        // Just a JSON true deletes. The member is erased whatever its value, which keeps the
        // stored body free of it; doc_json adds it back from the flag.
        stored.deleted = body.contains("_deleted") && body["_deleted"] == true;
        body.erase("_deleted");
        stored.body = std::move(body);
        ++stored.pos;
        // Writing a, b and a again leaves b at sequence 2 and a at sequence 3 with pos 2.
        stored.seq = ++seq;
    }
    void remove(const std::string& id) { put(id, boost::json::object{{"_deleted", true}}); }

    // A pos of 2 gives "2-abc"; get builds its Revision with the same hash, so both forms agree.
    static std::string rev_of(const Stored& stored) { return std::to_string(stored.pos) + "-abc"; }

    boost::json::value doc_json(const std::string& id, const Stored& stored) const {
        boost::json::object doc = stored.body;
        doc["_id"] = id;
        doc["_rev"] = rev_of(stored);
        if (stored.deleted) doc["_deleted"] = true;
        return doc;
    }

    DbResult<DbInfo> info() override { co_return DbInfo{"fake"}; }
    DbResult<std::string> id() override { co_return store_id; }

    DbResult<Document> get(std::string_view doc_id, GetOptions) override {
        const auto it = docs.find(std::string(doc_id));
        // A deleted document reads the same as one never written.
        if (it == docs.end() || it->second.deleted) co_return std::unexpected(DbError::not_found("missing"));
        Document doc;
        doc.id = it->first;
        doc.rev = Revision{it->second.pos, "abc"};
        doc.body = it->second.body;
        co_return doc;
    }

    DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> batch, BulkDocsOptions) override {
        std::vector<DocResult> results;
        for (auto& doc : batch) {
            const auto it = docs.find(doc.id);
            // A deleted document counts as absent: one at pos 2 accepts a write without a revision
            // and goes to pos 3. A live one at pos 2 needs a revision with pos 2; the hash is not
            // compared.
            const uint64_t current = it == docs.end() || it->second.deleted ? 0 : it->second.pos;
            const uint64_t given = doc.rev ? doc.rev->pos : 0;
            if (given != current) {
                // A conflict fails its own document, and the rest of the batch goes on.
                results.push_back(DocResult::failure(doc.id, DbErrorKind::Conflict, "Document update conflict."));
                continue;
            }
            boost::json::object body = doc.body.get_object();
            // Put reads the deletion from the body, so the flag has to travel there.
            if (doc.deleted) body["_deleted"] = true;
            put(doc.id, std::move(body));
            results.push_back(DocResult::success(doc.id, rev_of(docs[doc.id])));
        }
        co_return results;
    }

    DbResult<AllDocsResponse> all_docs(AllDocsOptions options) override {
        all_docs_calls.push_back(options);
        AllDocsResponse response;
        auto row_of = [&](const std::string& id, const Stored& stored) {
            AllDocsRow row;
            row.id = id;
            row.key = id;
            row.value = AllDocsRowValue{rev_of(stored), stored.deleted ? std::optional<bool>(true) : std::nullopt};
            // A deleted row carries the mark in its value and no document.
            if (options.include_docs && !stored.deleted) row.doc = doc_json(id, stored);
            return row;
        };
        if (options.keys) {
            // One row per key in the order asked, repeated keys included. An unknown key gives an
            // error row without an id, while a deleted document still gives its row.
            for (const auto& key : *options.keys) {
                const auto it = docs.find(key);
                if (it == docs.end()) {
                    AllDocsRow row;
                    row.key = key;
                    row.error = "not_found";
                    response.rows.push_back(std::move(row));
                } else {
                    response.rows.push_back(row_of(it->first, it->second));
                }
            }
            co_return response;
        }
        for (const auto& [id, stored] : docs) {
            if (stored.deleted) continue;
            // Both bounds are inclusive, which is why FindCursor::next appends a zero byte to the
            // last key before asking for more.
            if (options.start_key && id < *options.start_key) continue;
            if (options.end_key && id > *options.end_key) continue;
            response.rows.push_back(row_of(id, stored));
        }
        co_return response;
    }

    DbResult<ChangesResponse> changes(ChangesQuery query) override {
        changes_calls.push_back(query);
        if (changes_failure && changes_calls.size() == changes_failure_at) co_return std::unexpected(*changes_failure);
        // Sorted by sequence; no two writes share one, so the id never decides.
        std::vector<std::pair<uint64_t, std::string>> order;
        for (const auto& [id, stored] : docs) {
            // The start is exclusive: since 3 gives sequence 4 and later. Deleted documents are
            // included.
            if (stored.seq > query.since.as_number()) order.emplace_back(stored.seq, id);
        }
        std::sort(order.begin(), order.end());
        if (query.descending) std::reverse(order.begin(), order.end());
        ChangesResponse response;
        for (const auto& [s, id] : order) {
            // The limit counts rows given, so documents dropped by doc_ids do not use it up.
            if (query.limit && response.results.size() >= *query.limit) break;
            if (query.doc_ids && std::find(query.doc_ids->begin(), query.doc_ids->end(), id) == query.doc_ids->end())
                continue;
            const Stored& stored = docs.at(id);
            ChangeRow row;
            row.seq = s;
            row.id = id;
            row.changes = {ChangeRev{rev_of(stored)}};
            row.deleted = stored.deleted;
            // Unlike a listing, this gives a document for deletions too, with "_deleted" in it.
            if (query.include_docs) row.doc = doc_json(id, stored);
            response.results.push_back(std::move(row));
        }
        response.last_seq =
            response.results.empty() ? (query.descending ? Seq(seq) : query.since) : response.results.back().seq;
        // An unlimited ascending read has seen everything, so it reports the store's newest
        // sequence even when doc_ids left out the last changes. A limited one keeps the sequence
        // of its last row, or the given since without rows, so that the next read continues there.
        if (!query.limit && !query.descending) response.last_seq = seq;
        co_return response;
    }

    DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest) override { co_return unsupported(); }
    DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem>) override { co_return unsupported(); }
    DbResult<DocResult> put_attachment(std::string_view, std::string_view, std::string_view, std::string,
                                       std::string_view) override {
        co_return unsupported();
    }
    DbResult<std::string> get_attachment(std::string_view, std::string_view, GetAttachmentOptions) override {
        co_return unsupported();
    }
    DbResult<DocResult> remove_attachment(std::string_view, std::string_view, std::string_view) override {
        co_return unsupported();
    }
    DbResult<boost::json::value> get_local(std::string_view) override { co_return unsupported(); }
    DbResult<void> put_local(std::string_view, boost::json::value) override { co_return unsupported(); }
    DbResult<void> remove_local(std::string_view) override { co_return unsupported(); }
    DbResult<void> compact() override { co_return unsupported(); }
    DbResult<void> destroy() override { co_return unsupported(); }
    std::optional<ChangeReceiver> subscribe() override { return std::nullopt; }
    DbResult<PurgeResponse> purge(PurgeRequest) override { co_return unsupported(); }
    DbResult<SecurityDocument> get_security() override { co_return unsupported(); }
    DbResult<void> put_security(SecurityDocument) override { co_return unsupported(); }

private:
    // Returns the bare unexpected, which converts to the result type of whichever call refuses.
    static std::unexpected<DbError> unsupported() { return std::unexpected(DbError::database("not in the fake")); }
};

}  // namespace dorvikdb::testing
