// The merge rules of conflicted documents: given the winning body, one losing body and, where it could be read,
// their newest common ancestor, a merged body or a refusal that keeps both revisions. Pure functions of JSON.
#pragma once

#include "primary_workers/conflict_resolver/conflict_kept_notice.hpp"

#include <boost/json/value.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace tezgaro::primary_workers::conflict_resolver {

enum class MergeKind : uint8_t {
    CounterMerge = 0,           // reports
    FieldMerge = 1,             // stocks; products with an ancestor
    RevisionThenTimestamp = 2,  // tables
    NewerTimestamp = 3,         // last writer by the timestamps
    HigherRevision = 4,         // last writer by the generations
};

// A pair that is not merged automatically; its text form is the notice logged for it.
using MergeRefusal = ConflictKeptNotice;

struct MergedBody {
    boost::json::value body;
    MergeKind kind;
};
using MergeOutcome = std::variant<MergedBody, MergeRefusal>;

struct RevisionHistory {
    uint64_t start = 0;
    std::vector<std::string> ids;  // newest first: ids[i] is the hash of generation start - i
};

// By the first document's `db_name`; the second's is never read.
MergeOutcome choose_merge(const boost::json::value& first, const boost::json::value& second,
                          const boost::json::value* ancestor);

std::variant<boost::json::value, MergeRefusal> merge_stocks(const boost::json::value& first,
                                                            const boost::json::value& second,
                                                            const boost::json::value& ancestor);
std::variant<boost::json::value, MergeRefusal> merge_reports(const boost::json::value& first,
                                                             const boost::json::value& second,
                                                             const boost::json::value& ancestor);
// Three-way merge by member; a member that both revisions removed stays removed.
boost::json::value merge_fields(const boost::json::value& first, const boost::json::value& second,
                                const boost::json::value& ancestor);
MergedBody merge_last_writer(const boost::json::value& first, const boost::json::value& second);

// `timestamp` when it is a number, else 0.
double doc_timestamp(const boost::json::value& doc);
// The digits before the first "-" (an optional "+"), within u64; anything else 0.
uint64_t revision_generation(std::string_view rev);
// a + (c - b): saturating on three integers, else in floats (a non-number is 0; a non-finite result is 0).
boost::json::value add_counter_delta(const boost::json::value& a, const boost::json::value& b,
                                     const boost::json::value& c);

std::optional<RevisionHistory> parse_revision_history(const boost::json::value& doc);
// The newest (generation, id) pair of the loser's history that the winner's holds, as "<gen>-<id>".
std::optional<std::string> common_ancestor_rev(const RevisionHistory& winner, const RevisionHistory& loser);

}  // namespace tezgaro::primary_workers::conflict_resolver
