/*
 * Answers the hub's three status requests and binds each handler to a shared, unchanging copy of
 * its state. A handshake settles the protocol version from the query before it touches the
 * identity. The sync status goes from the registry's summary, through the removal of addresses, to
 * the count of waiting changes. The business-day answer is read and built under the shared day
 * lock. The identity slot is read under its mutex, in blocks that hold no co_await, so that mutex
 * is not held across a suspension.
 */
#include "backend/router/status.hpp"

#include "lan_hub/hub_error.hpp"

#include <boost/json/object.hpp>
#include <boost/url/params_view.hpp>
#include <boost/url/parse_query.hpp>

#include <cctype>
#include <charconv>
#include <mutex>

namespace tezgaro::backend {

namespace server = dorvikdb::server;

namespace {

// from_chars takes no plus sign itself, so one is dropped first, and the digits must then fill the
// whole text. "+7" gives 7; "", "+", "++7", "-1", "7x" and 4294967296 give nothing.
std::optional<uint32_t> read_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    uint32_t value = 0;
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

bool present(const std::optional<std::string>& text) { return text && !text->empty(); }

}  // namespace

std::expected<uint32_t, std::string> handshake_protocol_version(std::string_view query) {
    // A malformed query is turned into an error value here; building the params_view below from it
    // would throw instead.
    if (!boost::urls::parse_query(query)) return std::unexpected("invalid query string");
    std::optional<uint32_t> v;
    bool seen = false;
    // Form decoding: "+" is a space, so a literal plus sign arrives as "%2B".
    for (const auto& param : boost::urls::params_view(query, boost::urls::encoding_opts(true))) {
        // Keys are compared after decoding, so "%76=2" counts as `v` too.
        if (param.key != "v") continue;
        if (seen) return std::unexpected("duplicate query field `v`");
        seen = true;
        v = read_u32(param.value);
        if (!v) return std::unexpected("query field `v` is not an unsigned 32-bit number");
    }
    // Higher versions are capped: "v=7" gives 2, while "v=0", "v=1" and a query without `v` give
    // 1.
    return v && *v >= 2 ? 2 : 1;
}

std::string without_addresses(std::string_view text) {
    const auto scheme_char = [](char c) {
        // The cast matters for bytes above 127, as in UTF-8 text: a negative char passed to
        // isalnum is undefined behaviour.
        return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '+' || c == '-' || c == '.';
    };
    const auto address_char = [](char c) {
        return std::isspace(static_cast<unsigned char>(c)) == 0 && c != '"' && c != '\'' && c != '<' && c != '>';
    };
    std::string out;
    std::size_t done = 0;
    for (std::size_t at = text.find("://"); at != std::string_view::npos; at = text.find("://", at)) {
        std::size_t begin = at;
        while (begin > done && scheme_char(text[begin - 1])) --begin;
        std::size_t end = at + 3;
        while (end < text.size() && address_char(text[end])) ++end;
        out.append(text.substr(done, begin - done));
        out += REDACTED_ADDRESS;
        done = at = end;
    }
    out.append(text.substr(done));
    return out;
}

boost::asio::awaitable<server::CloudSyncStatus> read_cloud_sync_status(const server::TaskRegistry& registry,
                                                                       std::string_view name,
                                                                       const dorvikdb::Database& database) {
    server::CloudSyncStatus status = registry.summary_for(name);
    // Paired satellites read this: the cloud's address, and the token it may carry, stay on the till.
    if (status.lastError) status.lastError = without_addresses(*status.lastError);
    // Read before the database's sequence: a push that advances during the await can leave the
    // count too high, not too low.
    const std::optional<server::SyncMark> mark = registry.sync_mark(name);
    if (!mark || !mark->last_seq) co_return status;
    auto info = co_await database.info();
    if (!info) co_return status;  // an unreadable database only leaves the count unknown
    const uint64_t local = info->update_seq.as_number();
    // The numbers are unsigned, so a mark ahead of the local sequence must give 0 rather than
    // wrap: 15 against 12 gives 3, 10 against 12 gives 0.
    status.pendingChanges = local > *mark->last_seq ? local - *mark->last_seq : 0;
    co_return status;
}

boost::asio::awaitable<server::Reply> get_handshake(const HandshakeState& state, const server::Request& request) {
    const auto version = handshake_protocol_version(request.query);
    if (!version) co_return server::text_reply(400, "Invalid query string: " + version.error());
    boost::json::object identity;
    {
        std::lock_guard lock(state.identity->mutex);
        identity = state.identity->identity.to_json(*version);
    }
    boost::json::object reply;
    reply["node"] = HUB_NODE_NAME;
    reply["dbName"] = HUB_DB_NAME;
    reply["protocolVersion"] = *version;
    if (present(state.tenant_id)) reply["tenantId"] = *state.tenant_id;
    if (present(state.organization_id)) reply["organizationId"] = *state.organization_id;
    // Assigned last, so an identity member with the same name as one above replaces it.
    for (auto& member : identity) reply[member.key()] = std::move(member.value());
    co_return server::json_reply(200, reply);
}

boost::asio::awaitable<server::Reply> get_sync_status(const SyncStatusState& state) {
    const server::CloudSyncStatus status =
        co_await read_cloud_sync_status(state.registry, REMOTE_TASK_NAME, state.database);
    co_return server::json_text_reply(200, common::json::encode(status));
}

boost::asio::awaitable<server::Reply> get_business_day(const BusinessDayEndpointState& state) {
    // Writers of business-day events hold the lock exclusively: the answer never mixes before and after.
    const pos_guard::BusinessDayReadGuard guard = co_await state.lock.read();
    auto day = co_await state.reads->read(*state.database.adapter());
    if (!day) {
        const auto& row = lan_hub::hub_error_row(lan_hub::HubError::BusinessDayAuthorityUnavailable);
        co_return server::error_reply(row, std::string(row.reason) + day.error().message());
    }
    BusinessDayReply reply{.closedAt = std::move(day->closedAt),
                           .currentBusinessDayId = std::move(day->currentBusinessDayId),
                           .openedAt = std::move(day->openedAt),
                           .status = std::move(day->state),
                           .transitionVersion = day->transitionVersion};
    {
        // Taken while the day lock is held, in that order. Without a current key,
        // primaryGeneration stays null.
        std::lock_guard lock(state.identity->mutex);
        if (const auto& key = state.identity->identity.current_key()) reply.primaryGeneration = key->generation;
    }
    co_return server::json_text_reply(200, common::json::encode(reply));
}

StatusHandlers status_handlers(HandshakeState handshake_state, SyncStatusState sync_state,
                               BusinessDayEndpointState business_day_state) {
    // The handlers pass a reference to this state into a coroutine, so the state must live until
    // the reply is done; the shared pointer in each lambda keeps it as long as the handler.
    auto handshake = std::make_shared<const HandshakeState>(std::move(handshake_state));
    auto sync_status = std::make_shared<const SyncStatusState>(std::move(sync_state));
    auto business_day = std::make_shared<const BusinessDayEndpointState>(std::move(business_day_state));
    return {
        .handshake = [handshake](server::Request& request,
                                 server::Context&) { return get_handshake(*handshake, request); },
        .sync_status = [sync_status](server::Request&, server::Context&) { return get_sync_status(*sync_status); },
        .business_day = [business_day](server::Request&, server::Context&) { return get_business_day(*business_day); },
    };
}

}  // namespace tezgaro::backend
