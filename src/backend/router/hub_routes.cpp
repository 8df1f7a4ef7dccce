#include "backend/router/hub_routes.hpp"

#include "lan_hub/handover.hpp"
#include "lan_kitchen/routes/ticket_status.hpp"
#include "lan_telemetry/relay.hpp"

#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace tezgaro::backend {

namespace server = dorvikdb::server;

namespace {

constexpr HubPolicy LOOPBACK{};
constexpr std::size_t LAN_WRITES_BODY_LIMIT = 64;
constexpr HubPolicy KEYED{.lan = LanClass::keyed};
constexpr HubPolicy PUBLIC{.lan = LanClass::public_};
constexpr HubPolicy PUBLIC_WITH_HEAD{.lan = LanClass::public_, .head_too = true};
constexpr HubPolicy ROOT{.lan = LanClass::keyed, .head_too = true};

struct SurfaceOptions {
    bool head_too = false;  // a HEAD of the path passes as its GET does
};

constexpr HubPolicy surface(LanCondition condition, SurfaceOptions options = {}) {
    return {.lan = LanClass::surface, .condition = condition, .head_too = options.head_too};
}

server::Route row(std::string method, std::string pattern, HubPolicy policy, server::Handler handler,
                  std::size_t body_limit = 0) {
    return {.method = std::move(method),
            .pattern = std::move(pattern),
            .handler = std::move(handler),
            .body_limit = body_limit,
            .policy = encode_policy(policy)};
}

struct DocumentRow {
    std::string_view method;
    std::string_view pattern;
    HubPolicy policy;
};

// The document server's rows a replicating satellite needs, and nothing more: no design documents, no deletes,
// no server-wide paths but the root, and attachments read only (the document read already shows them).
constexpr DocumentRow DOCUMENT_ROWS[] = {
    {"GET", "/", ROOT},
    {"GET", "/{db}", surface(LanCondition::database, {.head_too = true})},
    {"GET", "/{db}/", surface(LanCondition::database, {.head_too = true})},
    {"GET", "/{db}/_changes", surface(LanCondition::database)},
    {"POST", "/{db}/_changes", surface(LanCondition::database)},
    {"GET", "/{db}/_all_docs", surface(LanCondition::database)},
    {"POST", "/{db}/_all_docs", surface(LanCondition::database)},
    {"POST", "/{db}/_bulk_get", surface(LanCondition::database)},
    {"POST", "/{db}/_bulk_docs", surface(LanCondition::database)},
    {"POST", "/{db}/_revs_diff", surface(LanCondition::database)},
    {"GET", "/{db}/{docid}", surface(LanCondition::document, {.head_too = true})},
    {"PUT", "/{db}/{docid}", surface(LanCondition::document)},
    {"GET", "/{db}/{docid}/{*attname}", surface(LanCondition::attachment, {.head_too = true})},
    {"GET", "/{db}/_local/{*docid}", surface(LanCondition::local_document, {.head_too = true})},
    {"PUT", "/{db}/_local/{*docid}", surface(LanCondition::local_document)},
};

}  // namespace

std::vector<server::Route> hub_routes(HubHandlers h) {
    std::vector<server::Route> rows;
    rows.push_back(row("POST", "/_tezgaro/handover", KEYED, std::move(h.handover), lan_hub::HANDOVER_BODY_LIMIT));
    // The satellites' view of the hub.
    rows.push_back(row("GET", "/_tezgaro/handshake", KEYED, std::move(h.status.handshake)));
    rows.push_back(row("GET", "/_tezgaro/sync-status", KEYED, std::move(h.status.sync_status)));
    rows.push_back(row("GET", "/_tezgaro/business-day", KEYED, std::move(h.status.business_day)));
    // The payment terminal's password: the till publishes it, satellites fetch it.
    rows.push_back(row("GET", "/_tezgaro/inpos", KEYED, std::move(h.inpos.get)));
    rows.push_back(row("PUT", "/_tezgaro/inpos", LOOPBACK, std::move(h.inpos.put), lan_inpos::INPOS_BODY_LIMIT));
    rows.push_back(row("POST", "/_tezgaro/telemetry/{kind}", surface(LanCondition::relayed_kind),
                       std::move(h.telemetry), lan_telemetry::TELEMETRY_BODY_LIMIT));
    // A local reset on the till: the LAN's writes held back, and the cloud asked whether it holds everything.
    rows.push_back(row("PUT", "/_tezgaro/lan-writes", LOOPBACK, std::move(h.lan_writes), LAN_WRITES_BODY_LIMIT));
    if (h.cloud_check) rows.push_back(row("POST", "/_tezgaro/cloud-check", LOOPBACK, std::move(h.cloud_check)));
    // Terminals: a satellite pairs without a key and checks in with it; the till keeps the registry.
    rows.push_back(
        row("PUT", "/_tezgaro/registered-satellites", LOOPBACK, std::move(h.terminals.registered_satellites)));
    rows.push_back(
        row("POST", "/_tezgaro/pair", PUBLIC, std::move(h.terminals.pair), lan_terminals::PAIRING_BODY_LIMIT));
    rows.push_back(
        row("POST", "/_tezgaro/terminals", KEYED, std::move(h.terminals.check_in), lan_terminals::PAIRING_BODY_LIMIT));
    rows.push_back(row("GET", "/_tezgaro/terminals", LOOPBACK, std::move(h.terminals.list)));
    rows.push_back(row("DELETE", "/_tezgaro/terminals/{terminal_id}", LOOPBACK, std::move(h.terminals.revoke)));
    // Kitchen displays: the app and the code exchange are open to the LAN; the device endpoints check the
    // display's token themselves; the till alone issues codes and manages the displays.
    rows.push_back(row("GET", "/kitchen", PUBLIC_WITH_HEAD, std::move(h.kitchen.app_redirect)));
    rows.push_back(row("GET", "/kitchen/", PUBLIC_WITH_HEAD, std::move(h.kitchen.app_index)));
    rows.push_back(row("GET", "/kitchen/{*path}", PUBLIC_WITH_HEAD, std::move(h.kitchen.app_file)));
    rows.push_back(row("POST", "/_tezgaro/kitchen/pair", PUBLIC, std::move(h.kitchen.pair),
                       lan_kitchen::KITCHEN_PAIR_BODY_LIMIT));
    rows.push_back(row("GET", "/_tezgaro/kitchen/me", PUBLIC, std::move(h.kitchen.me)));
    rows.push_back(row("POST", "/_tezgaro/kitchen/pairing-codes", LOOPBACK, std::move(h.kitchen.pairing_codes)));
    rows.push_back(row("GET", "/_tezgaro/kitchen/devices", LOOPBACK, std::move(h.kitchen.devices)));
    rows.push_back(
        row("DELETE", "/_tezgaro/kitchen/devices/{device_id}", LOOPBACK, std::move(h.kitchen.remove_device)));
    rows.push_back(row("GET", "/_tezgaro/kitchen/tickets", PUBLIC, std::move(h.kitchen.tickets)));
    rows.push_back(row("GET", "/_tezgaro/kitchen/printers", PUBLIC, std::move(h.kitchen.printers)));
    rows.push_back(row("POST", "/_tezgaro/kitchen/tickets/{ticket_id}/status", PUBLIC,
                       std::move(h.kitchen.ticket_status), lan_kitchen::KITCHEN_STATUS_BODY_LIMIT));
    return rows;
}

void tag_document_routes(server::RouteTable& documents) {
    for (const auto& [method, pattern, policy] : DOCUMENT_ROWS) {
        if (!documents.set_policy(method, pattern, encode_policy(policy))) {
            throw std::logic_error("the document server has no route " + std::string(method) + " " +
                                   std::string(pattern));
        }
    }
}

}  // namespace tezgaro::backend
