// The ConflictResolver worker: settles the conflicted documents of alldata round by round with the merge rules,
// or keeps both revisions and logs the refusal once per set of revisions.
#pragma once

#include "primary_workers/conflict_resolver/strategies.hpp"
#include "primary_workers/mod.hpp"
#include "primary_workers/worker_passes.hpp"

#include <dorvikdb/document.hpp>

#include <boost/asio/awaitable.hpp>

#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

namespace tezgaro::primary_workers::conflict_resolver {

inline constexpr size_t MAX_ROUNDS = 16;
inline constexpr uint64_t SCAN_PAGE = 1000;  // change rows per read of a scan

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

    // Per document, the key of the refusal logged last.
    std::unordered_map<std::string, std::string> logged_rejections;

private:
    WorkerContext context_;
};

}  // namespace tezgaro::primary_workers::conflict_resolver
