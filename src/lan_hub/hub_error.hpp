// The hub's own error replies: {"error": name, "reason": Turkish sentence} with a fixed status, in the server's
// ErrorRow form. One table; the hub's endpoints add their rows here.
#pragma once

#include <dorvikdb/server/errors.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tezgaro::lan_hub {

enum class HubError : uint8_t {
    NotNewer,
    MissingUserContext,
    RelayUnavailable,
    RelayUnreachable,
    BusinessDayAuthorityUnavailable,
};

inline constexpr dorvikdb::server::ErrorRow<HubError> HUB_ERRORS[] = {
    {HubError::NotNewer, "not-newer", 409, "Bildirilen kasa bu kasadan yeni değil."},
    {HubError::MissingUserContext, "unauthorized", 401,
     "Kimlik doğrulama bağlamı eksik (LAN güvenlik katmanı gerekli)."},
    {HubError::RelayUnavailable, "relay_unavailable", 503, "Ana kasa platforma bağlı değil."},
    {HubError::RelayUnreachable, "relay_unreachable", 503, "Ana kasa platforma ulaşamadı."},
    // The reason is this text followed by the failure's own.
    {HubError::BusinessDayAuthorityUnavailable, "business_day_authority_unavailable", 500,
     "İş günü durumu okunamadı: "},
};
static_assert(dorvikdb::server::rows_in_kind_order(HUB_ERRORS));
static_assert(std::size(HUB_ERRORS) == static_cast<std::size_t>(HubError::BusinessDayAuthorityUnavailable) + 1);

constexpr const dorvikdb::server::ErrorRow<HubError>& hub_error_row(HubError kind) {
    return HUB_ERRORS[static_cast<std::size_t>(kind)];
}

inline dorvikdb::server::Reply hub_error_reply(HubError kind) {
    return dorvikdb::server::error_reply(hub_error_row(kind));
}

}  // namespace tezgaro::lan_hub
