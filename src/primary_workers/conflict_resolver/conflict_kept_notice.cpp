/*
 * Turns a refused merge into one log line, passing the stored texts through the escaper and adding
 * only constant text as it is.
 */
#include "primary_workers/conflict_resolver/conflict_kept_notice.hpp"

#include "common/log.hpp"

namespace tezgaro::primary_workers::conflict_resolver {

namespace {

constexpr std::string_view NO_DB_NAME = "belge";
constexpr std::string_view KEPT = "; iki revizyon korundu, mutabakat gerekir.";

}  // namespace

std::string ConflictKeptNotice::fmt() const {
    std::string out;
    // The 64 covers the fixed texts and a short database name; anything longer only makes the
    // string grow.
    out.reserve(doc_id.size() + reason.size() + 64);
    common::append_log_escaped(out, db_name ? std::string_view(*db_name) : NO_DB_NAME);
    out.push_back(' ');
    common::append_log_escaped(out, doc_id);
    out.append(": ");
    common::append_log_escaped(out, reason);
    out.append(KEPT);
    return out;
}

void log_conflict_kept(const ConflictKeptNotice& notice) { common::log_info(LOG_TAG, "{}", notice.fmt()); }

}  // namespace tezgaro::primary_workers::conflict_resolver
