// The ConflictResolver worker: settles the conflicted documents of alldata round by round with the merge rules,
// or keeps both revisions and logs the refusal once per set of revisions.
#pragma once

#include "primary_workers/conflict_resolver/strategies.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/worker_passes.hpp"

#include <dorvikdb/document.hpp>

#include <boost/asio/awaitable.hpp>

#include <optional>

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tezgaro::primary_workers::conflict_resolver {

inline constexpr size_t MAX_ROUNDS = 16;
inline constexpr uint64_t SCAN_PAGE = 1000;  // change rows per read of a scan
// The local document a scan keeps its end in: the last sequence it read and the ids it left unsettled, so the next
// start reads only the changes after it instead of the whole feed.
inline constexpr std::string_view SCAN_STATE_DOC = "conflict-resolver-scan";
inline constexpr int64_t SCAN_STATE_FORMAT = 1;

struct ResolvedRevision {
    std::string doc_id;
    std::string rev;  // the revision that carries the merged body
    MergeKind kind;
    friend bool operator==(const ResolvedRevision&, const ResolvedRevision&) = default;
};

struct ConflictRejection {
    std::string key;  // the winner's revision and every conflict revision, joined by "|"
    MergeRefusal refusal;
};

struct Settled {
    std::vector<ResolvedRevision> records;
};
struct Transient {
    std::string message;
};
using ResolveOutcome = std::variant<Settled, Transient, ConflictRejection>;

// The body for the merge rules, with `_id` and `_rev` put in.
boost::json::value revision_json(const dorvikdb::Document& doc);
// Without the top-level members that begin with "_".
boost::json::value strip_special_members(boost::json::value value);

class ConflictResolver final : public ConflictResolverPasses {
public:
    explicit ConflictResolver(WorkerContext context) : context_(std::move(context)) {}

    boost::asio::awaitable<PassResult> scan_database() override;
    boost::asio::awaitable<void> resolve_docs(std::vector<std::string> ids) override;

    // The same, giving what was settled.
    boost::asio::awaitable<std::expected<std::vector<ResolvedRevision>, dorvikdb::DbError>> scan();
    boost::asio::awaitable<std::vector<ResolvedRevision>> resolve(std::vector<std::string> ids);
    boost::asio::awaitable<ResolveOutcome> resolve_and_write(std::string id);
    // The live documents with conflicts outside the event databases, ids in byte order.
    boost::asio::awaitable<std::expected<std::vector<std::string>, dorvikdb::DbError>> candidates();
    // The same among the documents changed after `since`, and the feed's last sequence.
    struct Listed {
        std::vector<std::string> ids;
        dorvikdb::Seq last_seq;
    };
    boost::asio::awaitable<std::expected<Listed, dorvikdb::DbError>> candidates_after(dorvikdb::Seq since);

    // Per document, the key of the refusal logged last.
    std::unordered_map<std::string, std::string> logged_rejections;

private:
    // What the last scan kept, when it is this store's and not ahead of it.
    struct KeptScan {
        uint64_t seq = 0;
        std::vector<std::string> unsettled;
    };
    boost::asio::awaitable<std::optional<KeptScan>> kept_scan();
    boost::asio::awaitable<void> keep_scan(const dorvikdb::Seq& last_seq);

    WorkerContext context_;
};

}  // namespace tezgaro::primary_workers::conflict_resolver
