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
    // The write gate and its bulk splitter.
    SecurityRestoreFailed,
    InvalidSubBatchResponse,
    SubBatchLengthMismatch,
    SubBatchReplicationLengthMismatch,
};

inline constexpr dorvikdb::server::ErrorRow<HubError> HUB_ERRORS[] = {
    {HubError::NotNewer, "not-newer", 409, "Bildirilen kasa bu kasadan yeni değil."},
    {HubError::MissingUserContext, "unauthorized", 401,
     "Kimlik doğrulama bağlamı eksik (LAN güvenlik katmanı gerekli)."},
    // The gate's reason is this text followed by the error's own.
    {HubError::SecurityRestoreFailed, "security_restore_failed", 500, "Güvenlik nesnesi geri yüklenemedi: "},
    {HubError::InvalidSubBatchResponse, "invalid_sub_batch_response", 500, "Alt _bulk_docs yanıtı ayrıştırılamadı."},
    {HubError::SubBatchLengthMismatch, "sub_batch_length_mismatch", 500,
     "Alt _bulk_docs yanıt uzunluğu istenen belge sayısıyla uyuşmuyor."},
    {HubError::SubBatchReplicationLengthMismatch, "sub_batch_length_mismatch", 500,
     "Alt _bulk_docs replikasyon yanıtı istenen belge sayısını aşıyor."},
};
static_assert(dorvikdb::server::rows_in_kind_order(HUB_ERRORS));
static_assert(std::size(HUB_ERRORS) == static_cast<std::size_t>(HubError::SubBatchReplicationLengthMismatch) + 1);

constexpr const dorvikdb::server::ErrorRow<HubError>& hub_error_row(HubError kind) {
    return HUB_ERRORS[static_cast<std::size_t>(kind)];
}

inline dorvikdb::server::Reply hub_error_reply(HubError kind) {
    return dorvikdb::server::error_reply(hub_error_row(kind));
}

}  // namespace tezgaro::lan_hub
