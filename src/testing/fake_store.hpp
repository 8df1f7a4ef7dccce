// The one store fake of the native tests: a real store (in memory unless given another) behind a layer that counts
// and records the calls made of it, and fails or bends the ones a test scripts. A test that needs another fault adds
// it here rather than a fake of its own.
#pragma once

#include <dorvikdb/local_text.hpp>
#include <dorvikdb/testing/forwarding_adapter.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::testing {

// The adapter operations a test counts or fails, by kind.
enum class AdapterOp { info, get, bulk_docs, all_docs, changes, bulk_get, get_local, put_local, other };
inline constexpr size_t ADAPTER_OP_KINDS = 9;

// What one bulk write answers for the document at a position.
struct BulkFault {
    std::optional<dorvikdb::DbErrorKind> refuse;  // not written, this error instead
    std::string reason;
    bool no_rev = false;  // written, but the result carries no revision
};

struct BulkPlan {
    std::map<size_t, BulkFault> at;
    std::optional<size_t> keep;  // the reply cut to this many results (every document still written)
};

// Offers the stores' text path for local documents, as the real store beneath does: without it a large kept
// document would be built into values and written out again on every read, a cost no real store has.
class FakeStore final : public dorvikdb::testing::ForwardingAdapter, public dorvikdb::LocalText {
public:
    // Over a fresh in-memory store.
    FakeStore();
    using ForwardingAdapter::ForwardingAdapter;

    // Calls per kind, and the names of the calls in order ("info", "get", "bulk_docs", "all_docs", "changes",
    // "bulk_get", "put_local").
    uint64_t calls(AdapterOp op) const { return calls_[static_cast<size_t>(op)].load(); }
    std::vector<std::string> calls() const;
    bool keep_call_names = true;  // clear: only the counts (a long run's own store)
    size_t count(std::string_view op) const;
    void clear_calls();
    std::vector<dorvikdb::AllDocsOptions> listings;  // every listing's options, in order
    std::vector<dorvikdb::Seq> changes_since;        // every changes read's start, in order
    size_t bulk_writes = 0;

    // The k-th call of a kind (1-based) fails with `error`.
    void fail_call(AdapterOp op, uint64_t k, dorvikdb::DbError error);
    // The next bulk write's reply loses its results past `keep` (as a faulty peer might answer).
    void shorten_next_bulk_reply(size_t keep);
    // Reads of these ids fail with an I/O error.
    std::set<std::string> failing_reads;
    // A listing by ids that names one of these fails with an I/O error (once per count left).
    std::map<std::string, int> failing_listings;
    // A bulk write holding one of these ids fails whole with the error given, once.
    std::map<std::string, dorvikdb::DbError> failing_writes;
    // One plan per bulk write with new edits, in order; none left: written as they are.
    std::deque<BulkPlan> plans;
    // Rewrites each changes reply, as another peer's store might answer.
    std::function<void(dorvikdb::ChangesResponse&)> edit_changes;

    dorvikdb::DbResult<dorvikdb::DbInfo> info() override;
    dorvikdb::DbResult<dorvikdb::Document> get(std::string_view doc_id, dorvikdb::GetOptions options) override;
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> bulk_docs(std::vector<dorvikdb::Document> docs,
                                                                   dorvikdb::BulkDocsOptions options) override;
    dorvikdb::DbResult<dorvikdb::AllDocsResponse> all_docs(dorvikdb::AllDocsOptions options) override;
    dorvikdb::DbResult<dorvikdb::ChangesResponse> changes(dorvikdb::ChangesQuery query) override;
    dorvikdb::DbResult<dorvikdb::BulkGetResponse> bulk_get(std::vector<dorvikdb::BulkGetItem> items) override;
    dorvikdb::DbResult<void> put_local(std::string_view name, boost::json::value doc) override;
    dorvikdb::DbResult<std::string> get_local_text(std::string_view name) override;
    // Counted and failed as a put_local.
    dorvikdb::DbResult<void> put_local_text(std::string_view name, std::string text) override;

private:
    // Counts and notes the call; the error to answer when this call is the one to fail.
    std::optional<dorvikdb::DbError> count(AdapterOp op, std::string_view name);
    dorvikdb::DbResult<std::vector<dorvikdb::DocResult>> planned_write(std::vector<dorvikdb::Document> docs,
                                                                       dorvikdb::BulkDocsOptions options,
                                                                       BulkPlan plan);

    std::array<std::atomic<uint64_t>, ADAPTER_OP_KINDS> calls_{};
    mutable std::mutex m_;
    struct Failure {
        AdapterOp op;
        uint64_t k;
        dorvikdb::DbError error;
    };
    std::vector<Failure> failures_;    // GUARDED_BY(m_)
    std::optional<size_t> bulk_keep_;  // GUARDED_BY(m_)
    std::vector<std::string> names_;   // GUARDED_BY(m_)
};

}  // namespace tezgaro::testing
