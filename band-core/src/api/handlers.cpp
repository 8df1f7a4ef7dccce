// The routes that hand one action to one band, or read what the sessions keep.
#include "api/api.hpp"

#include "band/config.hpp"
#include "band/diagnostics.hpp"

namespace band::api {

namespace {

struct KindEntry {
    std::string_view kind;
    std::uint8_t category;
};

// Compared exactly: letter case and spaces count.
inline constexpr std::array KINDS{KindEntry{"sms", 5}, KindEntry{"call", 3}, KindEntry{"email", 1},
                                  KindEntry{"missed", 4}};

// Points at the handle inside the session map, or is null for an unknown id. Callers copy the
// shared_ptr before they wait on it.
const std::shared_ptr<SessionHandle>* find_band(const GatewayState& state, std::string_view id) {
    const auto it = state.sessions->find(id);
    return it == state.sessions->end() ? nullptr : &it->second;
}

ActionReply failed(std::string error) { return ActionReply{false, std::move(error)}; }

ActionReply unknown_band(std::string_view id) {
    return failed(std::string(text(ApiText::unknown_band)) + std::string(id));
}

ActionReply of(const SessionReply& reply) {
    if (reply) return ActionReply{true, std::nullopt};
    return failed(reply.error().text());
}

int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::string reply_text(const ActionReply& reply) { return common::json::encode(reply); }

// Action routes answer through here even when the action failed: the status is 200 and the
// ActionReply says false with an error text.
Reply json_ok(std::string body) { return dorvikdb::server::json_text_reply(200, std::move(body)); }

// No kind at all means the first row of KINDS, "sms" with category 5, so the order of that table
// matters. A kind that is given but not listed yields nothing, which post_notify reports as a bad
// kind.
std::optional<std::uint8_t> alert_category(const std::optional<std::string>& kind) {
    if (!kind) return KINDS[0].category;
    for (const auto& entry : KINDS) {
        if (entry.kind == *kind) return entry.category;
    }
    return std::nullopt;
}

// Takes hex digits with an optional leading '+'. "2a37" grows as 0x2, 0x2A, 0x2A3, 0x2A37;
// "0x2a37" is refused at the 'x', while leading zeros do no harm.
std::optional<std::uint16_t> parse_short_uuid(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (const char c : text) {
        const int digit = hex_digit(c);
        if (digit < 0) return std::nullopt;
        value = value * 16 + static_cast<std::uint32_t>(digit);
        // Checked after each digit, so value is at most 0xFFFF before the next step and the 32-bit
        // product cannot overflow, however long the text is.
        if (value > 0xFFFF) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

boost::asio::awaitable<ActionReply> post_notify(const GatewayState& state, NotifyRequest request) {
    const auto* band = find_band(state, request.id);
    if (band == nullptr) co_return unknown_band(request.id);
    // Settled before the band is asked for anything, so a bad kind sends nothing and is not logged
    // as a sending.
    const auto category = alert_category(request.kind);
    if (!category) co_return failed(std::string(text(ApiText::bad_kind)));
    diag::emit(TARGET_API, diag::Level::info, text(ApiText::notify_sending),
               {{"band", request.id}, {"category", std::to_string(*category)}});
    auto handle = *band;  // the request's own reference while it waits
    // Named, not a temporary of the co_await: g++ 12 destroys such temporaries wrongly.
    BandAction alert = action::Text{std::move(request.message), *category};
    const auto reply = co_await handle->request(std::move(alert));
    // Only the log entry depends on the failure here; of() below passes the same error text on to
    // the client.
    if (!reply) {
        diag::emit(TARGET_API, diag::Level::error, text(ApiText::notify_failed),
                   {{"band", request.id}, {"error", reply.error().text()}});
    }
    co_return of(reply);
}

// Sends the same EndCall that run_waiter_call uses to silence the bands that lost the race.
boost::asio::awaitable<ActionReply> post_dismiss(const GatewayState& state, DismissRequest request) {
    const auto* band = find_band(state, request.id);
    if (band == nullptr) co_return unknown_band(request.id);
    auto handle = *band;
    BandAction end = action::EndCall{};
    const auto reply = co_await handle->request(std::move(end));
    co_return of(reply);
}

boost::asio::awaitable<ActionReply> post_debug_raw(const GatewayState& state, RawRequest request) {
    const auto* band = find_band(state, request.id);
    if (band == nullptr) co_return unknown_band(request.id);
    // The uuid is checked before the hex data, so a request with both wrong hears about the uuid.
    const auto uuid = parse_short_uuid(request.uuid);
    if (!uuid) co_return failed(std::string(text(ApiText::bad_uuid)));
    auto data = parse_hex(request.hex);
    if (!data) co_return failed(std::string(text(ApiText::bad_hex)));
    auto handle = *band;
    BandAction raw = action::Raw{*uuid, std::move(*data)};
    const auto reply = co_await handle->request(std::move(raw));
    co_return of(reply);
}

std::string get_status(const GatewayState& state) {
    // Ordered by band id, with the connection state as it was when each handle was asked.
    std::map<std::string, bool, std::less<>> connected;
    for (const auto& [id, handle] : *state.sessions) connected.emplace(id, handle->is_connected());
    return common::json::encode(connected);
}

std::string get_events(const GatewayState& state, std::string_view id) {
    const auto* band = find_band(state, id);
    // An unknown band reads as an empty list, so the caller cannot tell it from a band without
    // events.
    if (band == nullptr) return "[]";
    return common::json::encode((*band)->copy_recent_events());
}

}  // namespace band::api
