// The notice the ConflictResolver logs when it keeps two revisions of a document it cannot merge.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::conflict_resolver {

inline constexpr std::string_view LOG_TAG = "[PrimaryWorkers::ConflictResolver]";

struct ConflictKeptNotice {
    std::string doc_id;
    std::string reason;                  // a Turkish sentence of the merge strategy
    std::optional<std::string> db_name;  // the document's logical database, when it names one

    // "{db_name or belge} {doc_id}: {reason}; iki revizyon korundu, mutabakat gerekir."
    // The three texts come from stored documents, so control characters in them are escaped (CR and LF as
    // \r and \n, the others as \xNN): a crafted id cannot break the line or forge another.
    std::string fmt() const;
};

// Logs the notice as one line behind LOG_TAG.
void log_conflict_kept(const ConflictKeptNotice& notice);

}  // namespace tezgaro::primary_workers::conflict_resolver
