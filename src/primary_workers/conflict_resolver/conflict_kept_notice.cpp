#include "primary_workers/conflict_resolver/conflict_kept_notice.hpp"

#include "common/hex.hpp"
#include "common/log.hpp"

namespace tezgaro::primary_workers::conflict_resolver {

namespace {

constexpr std::string_view NO_DB_NAME = "belge";
constexpr std::string_view KEPT = "; iki revizyon korundu, mutabakat gerekir.";

// C0 controls and DEL; every other byte, UTF-8 sequences included, stays as it is.
void append_escaped(std::string& out, std::string_view text) {
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte >= 0x20 && byte != 0x7f) {
            out.push_back(c);
        } else if (c == '\n') {
            out.append("\\n");
        } else if (c == '\r') {
            out.append("\\r");
        } else {
            const char escaped[] = {'\\', 'x', common::hex_digit(byte >> 4), common::hex_digit(byte)};
            out.append(escaped, sizeof escaped);
        }
    }
}

}  // namespace

std::string ConflictKeptNotice::fmt() const {
    std::string out;
    out.reserve(doc_id.size() + reason.size() + 64);
    append_escaped(out, db_name ? std::string_view(*db_name) : NO_DB_NAME);
    out.push_back(' ');
    append_escaped(out, doc_id);
    out.append(": ");
    append_escaped(out, reason);
    out.append(KEPT);
    return out;
}

void log_conflict_kept(const ConflictKeptNotice& notice) { common::log_info(LOG_TAG, "{}", notice.fmt()); }

}  // namespace tezgaro::primary_workers::conflict_resolver
