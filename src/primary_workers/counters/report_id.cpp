/*
 * Builds a report's id from its type, taken as it is, and its key, percent-encoded so that a colon
 * in the key becomes %3A.
 */
#include "primary_workers/counters/report_id_private.hpp"

namespace tezgaro::primary_workers::counters {

namespace {

bool kept(unsigned char c) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!'()*-._~").find(static_cast<char>(c)) != std::string_view::npos;
}

}  // namespace

std::string report_doc_id(std::string_view type, std::string_view key) {
    static constexpr char HEX[] = "0123456789ABCDEF";
    std::string id = "report:";
    id.append(type).push_back(':');
    for (const char byte : key) {
        // A plain char may be negative, which would make the table index negative; as unsigned,
        // 0xC4 splits into 12 and 4 and gives %C4.
        const auto c = static_cast<unsigned char>(byte);
        if (kept(c)) {
            id.push_back(byte);
        } else {
            id.push_back('%');
            id.push_back(HEX[c >> 4]);
            id.push_back(HEX[c & 15]);
        }
    }
    return id;
}

}  // namespace tezgaro::primary_workers::counters
