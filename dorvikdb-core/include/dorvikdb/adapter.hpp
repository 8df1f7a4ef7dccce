// The storage-adapter interface: the one way the database is read and written, whatever store lies behind it.
#pragma once

#include "dorvikdb/document.hpp"
#include "dorvikdb/error.hpp"
#include "dorvikdb/rev_tree.hpp"
#include "dorvikdb/revision.hpp"

#include <common/async/broadcast.hpp>
#include <common/record.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// A sequence member of a record: a non-negative integer or a string, as Seq::from_json reads it.
template <>
struct common::json::Codec<dorvikdb::Seq> {
    template <class S>
    static Status read(S& src, dorvikdb::Seq& out) {
        TRY_ASSIGN(value, src.take());
        auto seq = dorvikdb::Seq::from_json(value);
        if (!seq) return std::unexpected(src.fail(std::move(seq.error())));
        out = std::move(*seq);
        return {};
    }
    static void write(std::string& out, const dorvikdb::Seq& seq) { json::write(out, seq.to_json()); }
};

namespace dorvikdb {

template <typename T>
using DbResult = boost::asio::awaitable<std::expected<T, DbError>>;

struct DbInfo {
    std::string db_name;
    uint64_t doc_count = 0;
    uint64_t doc_del_count = 0;
    Seq update_seq;
    Seq purge_seq;
};

struct AllLeaves {};
using OpenRevs = std::variant<AllLeaves, std::vector<std::string>>;

struct GetOptions {
    std::optional<std::string> rev;
    std::optional<OpenRevs> open_revs;
    bool revs = false;
    bool revs_info = false;
    bool latest = false;
    bool conflicts = false;
    bool attachments = false;
};

// One document's record as a store holds it: its revision tree, the change sequence of its last write, and its
// winning revision as get() with that revision gives it (a deletion too; none when that body is not stored).
struct StoredRecord {
    RevTree tree;
    uint64_t seq = 0;
    std::optional<Document> winner;
};

// The records of a batch's ids, read together in one look at the store before the batch is judged, so that the
// validators and the write itself read each record once (Adapter::read_records).
struct RecordBatch {
    // The store that read them and its state then: a write takes a record from here only while that store has
    // committed nothing since.
    const void* store = nullptr;
    uint64_t snapshot = 0;
    // Ascending by id, each once; none: the store holds no record of the id.
    std::vector<std::pair<std::string, std::optional<StoredRecord>>> records;

    // Null when the batch did not read the id.
    const std::optional<StoredRecord>* find(std::string_view id) const;
};

struct BulkDocsOptions {
    // Off: replicated revisions, written with their own revision and history as they come.
    bool new_edits = true;
    // New edits whose special members are already read out of their bodies and checked
    // (Document::from_user_json): the adapter takes them as they are instead of reading them again.
    bool specials_read = false;
    // What the caller read of the documents' records before it judged them; a store may take a record from here
    // instead of reading it again, for an id's first write in the call, when it read them itself and has
    // committed nothing since.
    std::shared_ptr<const RecordBatch> records;
};

// A test on a document that reads only some of its top-level members. A listing may use it to leave out,
// unbuilt, the rows whose document fails it; it is a shortcut only, so the caller still tests in full every
// document it gets back, and an adapter may ignore it.
struct DocPrefilter {
    std::vector<std::string> members;  // the top-level member names the test reads, in ascending byte order
    // Given an object holding those of the members the listed document has, as the listing would show them.
    // Called on the thread that lists, one call at a time.
    std::function<bool(const boost::json::value&)> test;
};

// A prefilter test that reads its caller's own state (a coroutine's locals) only while that state lives. A
// caller whose wait for the listing is cancelled unwinds while the listing goes on on its own thread: the test
// must not read what the unwinding freed. Declared after the state the test reads, so that it goes first; once
// it has gone (a call in progress ended first), the test given to the listing refuses every document.
class ScopedPrefilterTest {
public:
    explicit ScopedPrefilterTest(std::function<bool(const boost::json::value&)> test)
        : state_(std::make_shared<State>()) {
        state_->test = std::move(test);
    }
    ScopedPrefilterTest(const ScopedPrefilterTest&) = delete;
    ScopedPrefilterTest& operator=(const ScopedPrefilterTest&) = delete;
    ~ScopedPrefilterTest() {
        std::lock_guard lock(state_->m);
        state_->test = nullptr;
    }

    // For DocPrefilter::test.
    std::function<bool(const boost::json::value&)> test() const {
        return [state = state_](const boost::json::value& members) {
            std::lock_guard lock(state->m);
            return state->test && state->test(members);
        };
    }

private:
    struct State {
        std::mutex m;
        std::function<bool(const boost::json::value&)> test;  // GUARDED_BY(m); none once the caller's state went
    };
    std::shared_ptr<State> state_;
};

struct AllDocsOptions {
    std::optional<std::string> key;
    std::optional<std::vector<std::string>> keys;
    std::optional<std::string> start_key;
    std::optional<std::string> end_key;
    bool inclusive_end = true;
    bool descending = false;
    uint64_t skip = 0;
    std::optional<uint64_t> limit;
    bool include_docs = false;
    bool conflicts = false;
    bool update_seq = false;
    // Used only by a listing of a key range with documents, without conflicts or skip; a limit then counts the
    // rows given, not the rows left out.
    std::shared_ptr<const DocPrefilter> prefilter;
    // With include_docs, a caller that only writes each row's document out may take it as text (the row's
    // `doc_text`) where a store has it ready; a store may ignore this and give `doc`.
    bool doc_text = false;
    // With doc_text, a caller that writes each row out whole may take a row as the text the listing reply
    // shows for it (the row's `row_text`, with only its key beside it, in `key` or behind the row's text).
    bool row_text = false;
};

// A row's document as the sorted writer writes it, held in a buffer the rows of one read share: a row costs no
// allocation of its own for it, and the read's texts are freed together.
class DocText {
public:
    DocText(std::shared_ptr<const std::string> buffer, std::size_t at, std::size_t size)
        : buffer_(std::move(buffer)), at_(at), size_(size) {}
    explicit DocText(std::string text)
        : buffer_(std::make_shared<const std::string>(std::move(text))), at_(0), size_(buffer_->size()) {}

    std::string_view view() const { return std::string_view(*buffer_).substr(at_, size_); }
    std::size_t size() const { return size_; }
    // The `size` bytes the buffer holds right behind this text.
    std::string_view view_behind(std::size_t size) const {
        return std::string_view(*buffer_).substr(at_ + size_, size);
    }
    friend bool operator==(const DocText& a, const DocText& b) { return a.view() == b.view(); }

private:
    std::shared_ptr<const std::string> buffer_;
    std::size_t at_ = 0;
    std::size_t size_ = 0;
};

struct AllDocsRowValue {
    std::string rev;
    std::optional<bool> deleted;
};

struct AllDocsRow {
    std::optional<std::string> id;
    std::string key;
    std::optional<AllDocsRowValue> value;
    std::optional<boost::json::value> doc;
    std::optional<std::string> error;
    // In place of `doc`, where the options asked for it.
    std::optional<DocText> doc_text;
    // The whole row as written, where the options asked for it.
    std::optional<DocText> row_text;
    // The length of the key, where it lies right behind `row_text` in its buffer, `key` then empty: neither a
    // string nor a count on the buffer of its own per row.
    std::optional<std::size_t> key_behind;

    std::string_view key_view() const {
        return row_text && key_behind ? row_text->view_behind(*key_behind) : std::string_view(key);
    }
};

struct AllDocsResponse {
    uint64_t total_rows = 0;
    uint64_t offset = 0;
    std::vector<AllDocsRow> rows;
    std::optional<Seq> update_seq;
};

struct ChangesQuery {
    Seq since;
    std::optional<uint64_t> limit;
    bool descending = false;
    bool include_docs = false;
    bool conflicts = false;
    bool all_leaves = false;
    std::optional<std::vector<std::string>> doc_ids;
    std::optional<boost::json::value> selector;
    // With include_docs, a caller that reads only some top-level members of each document names them here,
    // and a store may then give each row's document as an object of just those it has (values as the whole
    // document shows them). A store may ignore it and give the whole document.
    std::optional<std::vector<std::string>> doc_members;
    // As AllDocsOptions::doc_text.
    bool doc_text = false;
    // With doc_text, and without conflicts or all_leaves, a caller that writes each row out whole in the
    // reply object's sorted form may take a row as that text (the row's `row_text`, its `id` and `changes`
    // then left empty); a store may ignore this and give the row's members.
    bool row_text = false;
};

// The change-log entries to count: those above `since` and, when given, below `before`.
struct ChangesCountQuery {
    Seq since;
    std::optional<uint64_t> before;
};

struct ChangeRev {
    std::string rev;
};

struct ChangeRow {
    Seq seq;
    std::string id;
    std::vector<ChangeRev> changes;
    bool deleted = false;
    std::optional<boost::json::value> doc;
    std::optional<std::vector<std::string>> conflicts;
    // As AllDocsRow::doc_text.
    std::optional<DocText> doc_text;
    // The whole row in the sorted form, where the query asked for it: only `seq` and `deleted` beside it.
    std::optional<DocText> row_text;
};

struct ChangesResponse {
    std::vector<ChangeRow> results;
    Seq last_seq;
};

struct BulkGetItem {
    std::string id;
    std::optional<std::string> rev;
};

struct BulkGetError {
    std::string id;
    std::string rev;
    std::string error;
    std::string reason;
};

struct BulkGetDoc {
    std::optional<boost::json::value> ok;
    std::optional<BulkGetError> error;
};

struct BulkGetResult {
    std::string id;
    std::vector<BulkGetDoc> docs;
};

struct BulkGetResponse {
    std::vector<BulkGetResult> results;
};

struct GetAttachmentOptions {
    std::optional<std::string> rev;
};

struct PurgeResponse {
    std::optional<uint64_t> purge_seq;
    std::map<std::string, std::vector<std::string>> purged;
};

struct SecurityGroup {
    std::vector<std::string> names;
    std::vector<std::string> roles;
    friend bool operator==(const SecurityGroup&, const SecurityGroup&) = default;
};

struct SecurityDocument {
    SecurityGroup admins;
    SecurityGroup members;
    std::map<std::string, boost::json::value> extra;  // every other member, written after the two groups
    friend bool operator==(const SecurityDocument&, const SecurityDocument&) = default;
};

enum class WaitOutcome { Changed, TimedOut, Unsupported };

// The change message of a store's broadcast channel; `destroyed` announces a destroyed database.
struct ChangeEvent {
    std::string id;
    uint64_t seq = 0;
    bool destroyed = false;
    friend bool operator==(const ChangeEvent&, const ChangeEvent&) = default;
};
using ChangeReceiver = common::async::BroadcastReceiver<ChangeEvent>;

using RevsDiffRequest = std::map<std::string, std::vector<std::string>>;
using RevsDiffResponse = std::map<std::string, RevsDiffResult>;
using PurgeRequest = std::map<std::string, std::vector<std::string>>;

class Adapter {
public:
    virtual ~Adapter() = default;

    virtual DbResult<DbInfo> info() = 0;
    virtual DbResult<std::string> id() = 0;
    virtual DbResult<Document> get(std::string_view doc_id, GetOptions options) = 0;
    virtual DbResult<std::vector<DocResult>> bulk_docs(std::vector<Document> docs, BulkDocsOptions options) = 0;
    virtual DbResult<AllDocsResponse> all_docs(AllDocsOptions options) = 0;
    virtual DbResult<ChangesResponse> changes(ChangesQuery query) = 0;
    // The rows a changes() read after `since` gives, only those below `before` when given. The default reads
    // the rows; a store that can count its change log without reading it overrides this.
    virtual DbResult<uint64_t> count_changes(ChangesCountQuery query);
    virtual DbResult<RevsDiffResponse> revs_diff(RevsDiffRequest request) = 0;
    virtual DbResult<BulkGetResponse> bulk_get(std::vector<BulkGetItem> items) = 0;
    virtual DbResult<DocResult> put_attachment(std::string_view doc_id, std::string_view name, std::string_view rev,
                                               std::string data, std::string_view content_type) = 0;
    virtual DbResult<std::string> get_attachment(std::string_view doc_id, std::string_view name,
                                                 GetAttachmentOptions options) = 0;
    virtual DbResult<DocResult> remove_attachment(std::string_view doc_id, std::string_view name,
                                                  std::string_view rev) = 0;
    virtual DbResult<boost::json::value> get_local(std::string_view name) = 0;
    virtual DbResult<void> put_local(std::string_view name, boost::json::value doc) = 0;
    // The same write, readable at once, that may reach the disk a moment later: a crash before then loses it,
    // which suits a replication checkpoint (the replication reads again from the one before). The default is
    // put_local; a store that syncs each commit writes these with its next commit instead.
    virtual DbResult<void> put_local_deferred(std::string_view name, boost::json::value doc);
    virtual DbResult<void> remove_local(std::string_view name) = 0;
    virtual DbResult<void> compact() = 0;
    virtual DbResult<void> destroy() = 0;
    // None when the store publishes no change messages.
    virtual std::optional<ChangeReceiver> subscribe() = 0;
    // The default does not wait: it answers Unsupported at once.
    virtual DbResult<WaitOutcome> wait_for_change(Seq since, std::chrono::nanoseconds timeout);
    virtual DbResult<void> noop();
    virtual DbResult<PurgeResponse> purge(PurgeRequest request) = 0;
    virtual DbResult<SecurityDocument> get_security() = 0;
    virtual DbResult<void> put_security(SecurityDocument security) = 0;
    // The records of these ids in one read. None (the default): the store reads no batch; its callers read each
    // document as they need it.
    virtual DbResult<std::shared_ptr<const RecordBatch>> read_records(std::vector<std::string> ids);
};

using AdapterPtr = std::shared_ptr<Adapter>;

// Record tables of the plain records that cross the interface (the shared record codec reads and writes them).
constexpr auto json_record(std::type_identity<AllDocsRowValue>) {
    using namespace common::json::fields;
    return common::json::record<AllDocsRowValue>("AllDocsRowValue", required("rev", &AllDocsRowValue::rev),
                                                 optional("deleted", &AllDocsRowValue::deleted).omit_when_empty());
}
constexpr auto json_record(std::type_identity<RevsDiffResult>) {
    using namespace common::json::fields;
    return common::json::record<RevsDiffResult>(
        "RevsDiffResult", required("missing", &RevsDiffResult::missing),
        defaulted("possible_ancestors", &RevsDiffResult::possible_ancestors).omit_when_empty());
}
constexpr auto json_record(std::type_identity<PurgeResponse>) {
    using namespace common::json::fields;
    return common::json::record<PurgeResponse>("PurgeResponse", optional("purge_seq", &PurgeResponse::purge_seq),
                                               required("purged", &PurgeResponse::purged));
}
constexpr auto json_record(std::type_identity<SecurityGroup>) {
    using namespace common::json::fields;
    return common::json::record<SecurityGroup>("SecurityGroup", defaulted("names", &SecurityGroup::names),
                                               defaulted("roles", &SecurityGroup::roles));
}
// Any member besides the two groups is kept and written after them, its value in sorted member order.
constexpr auto json_record(std::type_identity<SecurityDocument>) {
    using namespace common::json::fields;
    return common::json::record<SecurityDocument>("SecurityDocument", defaulted("admins", &SecurityDocument::admins),
                                                  defaulted("members", &SecurityDocument::members),
                                                  rest(&SecurityDocument::extra, common::json::MemberOrder::sorted));
}

// JSON forms of the records that cross the interface (members in their fixed order, absent ones left out).
boost::json::value to_json(const AllDocsRowValue& value);
boost::json::value to_json(const AllDocsRow& row);
boost::json::value to_json(const AllDocsResponse& response);
boost::json::value to_json(const ChangeRow& row);
boost::json::value to_json(const ChangesResponse& response);
boost::json::value to_json(const RevsDiffResult& result);
boost::json::value to_json(const PurgeResponse& response);
boost::json::value to_json(const SecurityGroup& group);
boost::json::value to_json(const SecurityDocument& security);
boost::json::value to_json(const BulkGetResponse& response);

std::expected<SecurityGroup, DbError> security_group_from_json(const boost::json::value& value);
std::expected<AllDocsRowValue, DbError> all_docs_row_value_from_json(const boost::json::value& value);
std::expected<PurgeResponse, DbError> purge_response_from_json(const boost::json::value& value);
std::expected<SecurityDocument, DbError> security_from_json(const boost::json::value& value);
std::expected<RevsDiffResult, DbError> revs_diff_result_from_json(const boost::json::value& value);

}  // namespace dorvikdb
