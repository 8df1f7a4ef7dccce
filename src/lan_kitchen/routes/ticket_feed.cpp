/*
 * Answers a display's poll in steps of rising cost. The device is checked first, then the
 * database's sequence and the printer filter make a tag; a display that already holds that tag
 * gets a 304. Otherwise the board comes from the shared cache under the tag, or is projected and
 * stored there. The clock is read once per request, so the tag, the board's time limits and the
 * shown server time rest on one instant.
 */
#include "lan_kitchen/routes/ticket_feed_private.hpp"

#include "common/log.hpp"
#include "common/percent.hpp"
#include "common/text.hpp"
#include "lan_kitchen/routes/kitchen_reply_private.hpp"
#include "lan_kitchen/routes/kitchen_routes.hpp"
#include "lan_kitchen/routes/ticket_etag_private.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/object.hpp>

#include <algorithm>
#include <ranges>
#include <string>
#include <utility>

namespace tezgaro::lan_kitchen {

namespace {

namespace json = boost::json;
using dorvikdb::server::Reply;

constexpr std::string_view LAN_TAG = "[LAN]";
constexpr std::string_view FILTER_PARAMETER = "printers=";
constexpr std::string_view UNSENDABLE_TAG = "W/\"0\"";
// 9999-12-31T23:59:59.999Z: later instants have no four-digit year to show.
constexpr int64_t LAST_SHOWN_INSTANT_MS = 253'402'300'799'999;

// A form value: every "+" a blank, then strictly percent-decoded.
std::optional<std::string> form_value(std::string_view text) {
    std::string spaced(text);
    std::ranges::replace(spaced, '+', ' ');
    return common::percent_decode_path(spaced);
}

// A header value cannot carry control bytes other than tab.
bool header_can_carry(std::string_view value) {
    return std::ranges::none_of(value, [](char c) {
        const auto byte = static_cast<unsigned char>(c);
        return (byte < 0x20 && byte != '\t') || byte == 0x7F;
    });
}

// A tag with bytes no header may hold goes out as the fixed substitute. The comparison in the feed
// still uses the real tag, so a display that sends the substitute back gets a full board, not a
// 304.
Reply with_tag(Reply reply, const std::string& tag) {
    reply.headers.set("ETag", header_can_carry(tag) ? tag : std::string(UNSENDABLE_TAG));
    reply.headers.set("Cache-Control", "no-cache");
    return reply;
}

std::string server_time(int64_t now) {
    // An instant outside the showable range is shown as the epoch.
    return common::format_rfc3339_ms(now >= 0 && now <= LAST_SHOWN_INSTANT_MS ? now : 0);
}

// The board computed away from the connection threads when the state has a pool for it.
BoardResult compute_board(const KitchenState& state, std::optional<PrinterFilter> filter, int64_t now) {
    if (!state.board_pool) {
        co_return co_await project_kitchen_tickets(state.store, state.held_docs, std::move(filter), now);
    }
    // Runs the projection on the pool's executor and resumes this coroutine on its own. The store
    // and the held documents are passed as arguments of their own, not through the state.
    co_return co_await boost::asio::co_spawn(state.board_pool->get_executor(),
                                             project_kitchen_tickets(state.store, state.held_docs, std::move(filter), now),
                                             boost::asio::use_awaitable);
}

}  // namespace

// Blanks are restored before decoding, so "%2B" still yields a real plus.
// "printers=Bar+1,%20Mutfak,," becomes {"Bar 1", "Mutfak"}. The split comes after decoding, so an
// encoded comma separates names too.
std::optional<PrinterFilter> parse_printer_filter(std::string_view raw_query) {
    for (const auto piece : raw_query | std::views::split('&')) {
        const std::string_view text(piece.begin(), piece.end());
        if (!text.starts_with(FILTER_PARAMETER)) continue;
        const auto value = form_value(text.substr(FILTER_PARAMETER.size()));
        // The first matching piece decides: when it is malformed, later ones are not tried.
        if (!value) return std::nullopt;
        PrinterFilter names;
        for (const auto name : *value | std::views::split(',')) {
            const std::string_view trimmed = common::trim(std::string_view(name.begin(), name.end()));
            if (!trimmed.empty()) names.emplace(trimmed);
        }
        if (names.empty()) return std::nullopt;
        return names;
    }
    return std::nullopt;
}

bool if_none_match_names(std::optional<std::string_view> header, std::string_view tag) {
    if (!header || !dorvikdb::server::is_visible_header_value(*header)) return false;
    return std::ranges::any_of(*header | std::views::split(','), [&](const auto piece) {
        return dorvikdb::server::trim_ows(std::string_view(piece.begin(), piece.end())) == tag;
    });
}

Reply kitchen_data_unavailable(const dorvikdb::DbError& error) {
    common::log_error(LAN_TAG, "Mutfak verisi okunamadı: {}", error.message());
    return kitchen_error_reply(lan_hub::HubError::KitchenDataUnavailable);
}

boost::asio::awaitable<Reply> kitchen_ticket_feed(const KitchenState& state, const dorvikdb::server::Request& request) {
    auto device = authenticate_kitchen_device(state, request.headers);
    if (!device) co_return std::move(device.error());
    const int64_t now = state.now_ms();
    std::optional<PrinterFilter> filter = parse_printer_filter(request.query);
    // The sequence is read before the board. A write that lands in between can only make the board
    // newer than its tag, and the next poll then sees another tag.
    const auto info = co_await state.store.info();
    if (!info) co_return kitchen_data_unavailable(info.error());
    // The filter is copied into the plain set type the tag takes, because the projection still
    // needs the original.
    const std::string tag = kitchen_tickets_etag(
        info->update_seq.to_string(),
        filter ? std::optional<std::set<std::string>>(std::in_place, filter->begin(), filter->end()) : std::nullopt,
        now);
    if (if_none_match_names(request.headers.get("If-None-Match"), tag)) co_return with_tag(Reply{.status = 304}, tag);

    std::optional<json::value> board = state.ticket_cache->find(tag);
    // The cache lock is not held during the computation, so two polls that miss together each
    // compute the board and the later store replaces the earlier.
    if (!board) {
        auto computed = co_await compute_board(state, std::move(filter), now);
        if (!computed) co_return kitchen_data_unavailable(computed.error());
        board.emplace(
            json::array(std::make_move_iterator(computed->begin()), std::make_move_iterator(computed->end())));
        // Stores a copy, since the board itself is moved into the body below.
        state.ticket_cache->store(tag, *board);
    }
    // A cached board may come from an earlier poll of the same window while serverTime is this
    // request's, a difference that a weak tag allows.
    json::object body{{"serverTime", server_time(now)}, {"tickets", std::move(*board)}};
    co_return with_tag(dorvikdb::server::json_reply(200, body), tag);
}

}  // namespace tezgaro::lan_kitchen
