// The hub's read-only status endpoints: the handshake a satellite makes first, the cloud sync status, and the
// business-day authority. Open to local and LAN callers alike.
#pragma once

#include "lan_hub/hub_identity.hpp"

#include <common/record.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/router.hpp>
#include <dorvikdb/server/tasks.hpp>
#include <pos_guard/business_day_lock.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::backend {

inline constexpr std::string_view HUB_NODE_NAME = "tezgaro-foundation-primary";
inline constexpr std::string_view HUB_DB_NAME = "alldata";
// The cloud database's name in the task registry.
inline constexpr std::string_view REMOTE_TASK_NAME = "remote";
// What stands in a sync error's text for an address it named (the cloud's URL, with whatever it carries).
inline constexpr std::string_view REDACTED_ADDRESS = "***";
// The identity in the business-day reply is read as protocol 2 gives it.
inline constexpr uint32_t BUSINESS_DAY_PROTOCOL_VERSION = 2;

struct HandshakeState {
    std::optional<std::string> tenant_id;  // absent and empty are alike: the member is left out
    std::optional<std::string> organization_id;
    std::shared_ptr<lan_hub::HubIdentitySlot> identity;
};

struct SyncStatusState {
    dorvikdb::server::TaskRegistry registry;
    dorvikdb::Database database;
};

struct BusinessDayEndpointState {
    pos_guard::BusinessDayLock lock;
    dorvikdb::Database database;
    std::shared_ptr<lan_hub::HubIdentitySlot> identity;
    // Satellites ask at every attach and poll: the calendar is read again only when it may have changed.
    std::shared_ptr<pos_guard::BusinessDayStateReads> reads = std::make_shared<pos_guard::BusinessDayStateReads>();
};

// The handshake's protocol version from its query: 2 when `v` (an unsigned 32-bit number, a leading "+"
// allowed) is at least 2, else 1. Other keys are ignored; an unreadable or repeated `v` is an error.
std::expected<uint32_t, std::string> handshake_protocol_version(std::string_view query);

// The business-day reply: six members, always written (null where a value is absent).
struct BusinessDayReply {
    std::optional<std::string> closedAt;
    std::optional<std::string> currentBusinessDayId;
    std::optional<std::string> openedAt;
    std::optional<uint64_t> primaryGeneration;
    std::string status;
    uint64_t transitionVersion = 0;

    // Declared in byte order of the names, as every reply of the hub is written.
    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = BusinessDayReply;
        return common::json::record<R>(
            "BusinessDayAuthority", optional("closedAt", &R::closedAt),
            optional("currentBusinessDayId", &R::currentBusinessDayId), optional("openedAt", &R::openedAt),
            optional("primaryGeneration", &R::primaryGeneration), required("status", &R::status),
            required("transitionVersion", &R::transitionVersion));
    }
};

// The registry's summary for `name` with `pendingChanges`: the local changes past the push mark, null without
// a mark or when the database's information cannot be read.
// The text with every URL in it ("scheme://" to the next space or quote) replaced by REDACTED_ADDRESS.
std::string without_addresses(std::string_view text);

boost::asio::awaitable<dorvikdb::server::CloudSyncStatus> read_cloud_sync_status(
    const dorvikdb::server::TaskRegistry& registry, std::string_view name, const dorvikdb::Database& database);

boost::asio::awaitable<dorvikdb::server::Reply> get_handshake(const HandshakeState& state,
                                                              const dorvikdb::server::Request& request);
boost::asio::awaitable<dorvikdb::server::Reply> get_sync_status(const SyncStatusState& state);
// Holds the business-day lock shared from the read until the reply is built.
boost::asio::awaitable<dorvikdb::server::Reply> get_business_day(const BusinessDayEndpointState& state);

// The handlers of the handshake, sync-status and business-day rows; copies of the states share their handles
// with the hub's slots.
struct StatusHandlers {
    dorvikdb::server::Handler handshake;
    dorvikdb::server::Handler sync_status;
    dorvikdb::server::Handler business_day;
};
StatusHandlers status_handlers(HandshakeState handshake, SyncStatusState sync_status,
                               BusinessDayEndpointState business_day);

}  // namespace tezgaro::backend
