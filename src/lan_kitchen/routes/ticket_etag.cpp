/*
 * Builds the weak tag a board is cached and revalidated under, and reads text members for the
 * kitchen routes.
 */
#include "lan_kitchen/routes/ticket_etag_private.hpp"

#include "common/hex.hpp"

#include <fmt/format.h>
#include <fmt/ranges.h>

namespace tezgaro::lan_kitchen {

namespace {

constexpr int64_t ETAG_PERIOD_MS = 15'000;
constexpr size_t FILTER_DIGEST_DIGITS = 12;

}  // namespace

std::string kitchen_tickets_etag(std::string_view update_seq, const std::optional<std::set<std::string>>& printers,
                                 int64_t now) {
    std::string filter;
    // The separator keeps the set {"a", "b"} apart from {"ab"}.
    if (printers) filter = fmt::format("{}", fmt::join(*printers, "\x1f"));
    // Integer division makes the time window: 29'999 ms gives 1 and 30'000 ms gives 2.
    return fmt::format("W/\"{}-{}-{}\"", update_seq, common::sha256_hex(filter).substr(0, FILTER_DIGEST_DIGITS),
                       now / ETAG_PERIOD_MS);
}

std::optional<std::string> json_str_member(const boost::json::object& object, std::string_view name) {
    const auto* value = object.if_contains(name);
    if (value == nullptr || !value->is_string()) return std::nullopt;
    return std::string(value->get_string());
}

}  // namespace tezgaro::lan_kitchen
