// The hub's own error replies: {"error": name, "reason": Turkish sentence} with a fixed status, in the server's
// ErrorRow form. One table; the hub's endpoints add their rows here.
#pragma once

#include <dorvikdb/server/errors.hpp>

#include <cstddef>
#include <cstdint>
#include <iterator>

namespace tezgaro::lan_hub {

// A kind's number is also its index in HUB_ERRORS: NotNewer is 0, MissingUserContext 1,
// KitchenEventRefused 55. A new kind and its row therefore go in at the same place in both lists,
// and a new last kind has to replace KitchenEventRefused in the size check below the table.
enum class HubError : uint8_t {
    NotNewer,
    // Answers with the same code and status as LanUnauthorized; only the reason tells a missing
    // user context from a missing pairing key.
    MissingUserContext,
    // The security layer's refusals: a missing or unknown key, a path outside the LAN surface, and the LAN
    // write bodies it will not pass on.
    LanUnauthorized,
    // This kind and the six after it share the code lan_surface_restricted and status 403, so a
    // client can tell them apart by the reason alone.
    LanSurfaceRestricted,
    // Answered with 403 like the other refusals of this group, not with 400.
    LanInvalidJson,
    LanInvalidBulkDocs,
    // For _design/ and _local/ documents inside a _bulk_docs body.
    LanBulkSpecialDocument,
    LanBulkDeletion,
    // Deleting a single document directly; a deletion inside _bulk_docs is LanBulkDeletion and one
    // of a _local document LanLocalDeletion.
    LanDocumentDeletion,
    LanLocalDeletion,
    // A passing state while the main till's data is being reset: 503 and the reason both tell the
    // client to try again later.
    LanWritesPaused,
    // The check cannot be made because the sync is not running, hence 409; CloudCheckFailed is a
    // check that went wrong, with 502.
    CloudCheckUnavailable,
    CloudCheckFailed,
    // No connection to the platform at all, against RelayUnreachable, where the platform could not
    // be reached. Both are 503 but have codes of their own.
    RelayUnavailable,
    RelayUnreachable,
    BusinessDayAuthorityUnavailable,
    // Satellite pairing, check-in and the terminal routes.
    TerminalIdInvalid,
    // The id is already paired with an active key. It is a 401 and not a conflict status, and the
    // reason sends the user to drop the terminal on the main till.
    TerminalIdTaken,
    SatelliteNotRegistered,
    PairingRateLimited,
    TerminalKeyUnavailable,
    // Has the same code and status as TerminalKeyInvalid: here the pairing is absent or has
    // expired, there the key is wrong.
    TerminalNotPaired,
    TerminalKeyInvalid,
    RegisteredListInvalid,
    // The write gate and its bulk splitter.
    SecurityRestoreFailed,
    InvalidSubBatchResponse,
    // Any difference between the answers and the documents asked for.
    SubBatchLengthMismatch,
    // Only a reply longer than the request; its reason does not object to a shorter one. The code
    // is the one of SubBatchLengthMismatch.
    SubBatchReplicationLengthMismatch,
    // Kitchen displays: pairing with a code, the device token, the till's code and device list.
    KitchenPairBodyInvalid,
    // Repeats the code and status of PairingRateLimited with a reason of its own.
    KitchenPairingRateLimited,
    KitchenCodeInvalid,
    KitchenDeviceLimit,
    KitchenTokenUnavailable,
    // Although this and KitchenDeviceRevoked are both 401, their codes differ: unauthorized asks
    // for a token, device-revoked tells the display to pair again.
    KitchenTokenMissing,
    KitchenDeviceRevoked,
    KitchenDeviceNotFound,
    KitchenCodeUnavailable,
    // The ticket board, the printer list and a display's status event.
    KitchenDataUnavailable,
    // From here to KitchenEventRefused most refusals of an event are invalid-event with 400; the
    // exceptions are the 403 kinds for a foreign device, a foreign tenant and the till's rules,
    // and the 404 for an unknown ticket.
    KitchenEventNotJson,
    KitchenEventNotObject,
    // The set of members has to match exactly, so an extra one is refused like a missing one.
    KitchenEventMembers,
    KitchenEventStatus,
    KitchenEventTicket,
    KitchenEventId,
    KitchenEventCollection,
    KitchenEventDevice,
    // A tenant that is present but not this one gives 403; an event without any tenant is
    // KitchenEventNoTenant with 400.
    KitchenEventTenant,
    KitchenEventNoTenant,
    KitchenEventSchema,
    KitchenEventNoCheck,
    // Three separate faults of time: the event's time fields differ from each other, the moment is
    // not in ISO form (KitchenEventNotIso), or it lies too far from the till's clock
    // (KitchenEventClock).
    KitchenEventTimes,
    KitchenEventNotIso,
    KitchenEventClock,
    KitchenTicketNotFound,
    // The ticket exists, but the event names another check than the ticket does.
    KitchenEventCheckMismatch,
    KitchenEventRefused,
};

// Each row holds the kind, the code for programs, the HTTP status and the sentence for people.
// Several kinds may share a code, so a row is found by its kind and never by its code.
inline constexpr dorvikdb::server::ErrorRow<HubError> HUB_ERRORS[] = {
    {HubError::NotNewer, "not-newer", 409, "Bildirilen kasa bu kasadan yeni değil."},
    {HubError::MissingUserContext, "unauthorized", 401,
     "Kimlik doğrulama bağlamı eksik (LAN güvenlik katmanı gerekli)."},
    {HubError::LanUnauthorized, "unauthorized", 401,
     "Geçerli bir terminal eşleştirme anahtarı gerekli (X-Pairing-Key başlığı)."},
    {HubError::LanSurfaceRestricted, "lan_surface_restricted", 403,
     "lan_surface_restricted: bu uç LAN istemcilerine kapalıdır."},
    {HubError::LanInvalidJson, "lan_surface_restricted", 403, "lan_surface_restricted: geçersiz JSON gövdesi."},
    {HubError::LanInvalidBulkDocs, "lan_surface_restricted", 403,
     "lan_surface_restricted: geçersiz _bulk_docs gövdesi."},
    {HubError::LanBulkSpecialDocument, "lan_surface_restricted", 403,
     "lan_surface_restricted: LAN uydusu _bulk_docs ile _design/ veya _local/ belgesi yazamaz."},
    {HubError::LanBulkDeletion, "lan_surface_restricted", 403,
     "lan_surface_restricted: LAN uydusu doğrudan toplu silme (_bulk_docs) yapamaz."},
    {HubError::LanDocumentDeletion, "lan_surface_restricted", 403,
     "lan_surface_restricted: LAN uydusu doğrudan belge silemez."},
    {HubError::LanLocalDeletion, "lan_surface_restricted", 403,
     "lan_surface_restricted: LAN uydusu _local belgesini silemez."},
    {HubError::LanWritesPaused, "lan_writes_paused", 503,
     "Ana kasa verisi sıfırlanıyor: yazma geçici olarak kapalı, biraz sonra yeniden denenir."},
    {HubError::CloudCheckUnavailable, "cloud_sync_not_running", 409,
     "Bulut senkronu çalışmıyor: bulutun verinin tamamını tuttuğu denetlenemez."},
    // The reason is this text followed by the failure's own.
    {HubError::CloudCheckFailed, "cloud_check_failed", 502, "Bulut denetlenemedi: "},
    {HubError::RelayUnavailable, "relay_unavailable", 503, "Ana kasa platforma bağlı değil."},
    {HubError::RelayUnreachable, "relay_unreachable", 503, "Ana kasa platforma ulaşamadı."},
    // The reason is this text followed by the failure's own.
    {HubError::BusinessDayAuthorityUnavailable, "business_day_authority_unavailable", 500,
     "İş günü durumu okunamadı: "},
    {HubError::TerminalIdInvalid, "bad-request", 400, "Geçersiz terminal kimliği."},
    {HubError::TerminalIdTaken, "unauthorized", 401,
     "Bu terminal kimliği zaten aktif bir anahtarla eşleşmiş. Ana kasada Ayarlar → Terminaller'den bu terminali "
     "düşürün."},
    {HubError::SatelliteNotRegistered, "satellite-not-registered", 403,
     "Bu cihaz işletmenin hesabında uydu terminal olarak kayıtlı değil. Uyduda \"Tezgaro hesabınla bağla\" ile "
     "kaydedin; kayıttan sonra ana kasanın internete bir kez bağlanması gerekir."},
    {HubError::PairingRateLimited, "rate-limit-exceeded", 429,
     "Çok fazla eşleştirme denemesi. Lütfen biraz bekleyip tekrar deneyin."},
    {HubError::TerminalKeyUnavailable, "internal-error", 500, "Güvenli anahtar üretilemedi."},
    {HubError::TerminalNotPaired, "unauthorized", 401, "Terminal eşleşmesi bulunamadı veya süresi doldu."},
    {HubError::TerminalKeyInvalid, "unauthorized", 401, "Geçersiz terminal anahtarı."},
    // Refused without a reason.
    {HubError::RegisteredListInvalid, "bad-request", 400, ""},
    // The gate's reason is this text followed by the error's own.
    {HubError::SecurityRestoreFailed, "security_restore_failed", 500, "Güvenlik nesnesi geri yüklenemedi: "},
    {HubError::InvalidSubBatchResponse, "invalid_sub_batch_response", 500, "Alt _bulk_docs yanıtı ayrıştırılamadı."},
    {HubError::SubBatchLengthMismatch, "sub_batch_length_mismatch", 500,
     "Alt _bulk_docs yanıt uzunluğu istenen belge sayısıyla uyuşmuyor."},
    {HubError::SubBatchReplicationLengthMismatch, "sub_batch_length_mismatch", 500,
     "Alt _bulk_docs replikasyon yanıtı istenen belge sayısını aşıyor."},
    {HubError::KitchenPairBodyInvalid, "bad-request", 400, "Eşleştirme kodu gerekli."},
    {HubError::KitchenPairingRateLimited, "rate-limit-exceeded", 429,
     "Çok fazla eşleştirme denemesi. Biraz bekleyip yeniden deneyin."},
    {HubError::KitchenCodeInvalid, "invalid-code", 401, "Eşleştirme kodu geçersiz ya da süresi dolmuş."},
    {HubError::KitchenDeviceLimit, "kitchen-device-limit", 409, "Kasaya bağlanabilecek mutfak ekranı sayısı doldu."},
    {HubError::KitchenTokenUnavailable, "internal", 500, "Belirteç üretilemedi."},
    {HubError::KitchenTokenMissing, "unauthorized", 401, "Cihaz belirteci gerekli (Authorization: Device <token>)."},
    {HubError::KitchenDeviceRevoked, "device-revoked", 401, "Mutfak ekranı kasada kayıtlı değil; yeniden eşleştirin."},
    {HubError::KitchenDeviceNotFound, "not-found", 404, "Mutfak ekranı bulunamadı."},
    // The reason is this text followed by the random source's own.
    {HubError::KitchenCodeUnavailable, "internal", 500, "OS CSPRNG hatası: "},
    {HubError::KitchenDataUnavailable, "unavailable", 503,
     "Mutfak verisine şu an ulaşılamıyor; biraz sonra yeniden deneyin."},
    {HubError::KitchenEventNotJson, "invalid-event", 400, "Gövde JSON değil."},
    {HubError::KitchenEventNotObject, "invalid-event", 400, "Gövde bir olay belgesi olmalı."},
    {HubError::KitchenEventMembers, "invalid-event", 400, "Olay belgesinin alanları beklenen kümeyle aynı değil."},
    {HubError::KitchenEventStatus, "invalid-event", 400, "Mutfak ekranı yalnız PREPARING ya da READY yazabilir."},
    {HubError::KitchenEventTicket, "invalid-event", 400, "Olay bu fişe ait değil."},
    {HubError::KitchenEventId, "invalid-event", 400, "Olay kimliği kitchenEventDocId kuralına uymuyor."},
    {HubError::KitchenEventCollection, "invalid-event", 400, "Olay koleksiyonu kitchen_events olmalı."},
    {HubError::KitchenEventDevice, "forbidden", 403, "Olay başka bir cihaz adına yazılamaz."},
    {HubError::KitchenEventTenant, "forbidden", 403, "Olay başka bir işletmeye ait."},
    {HubError::KitchenEventNoTenant, "invalid-event", 400, "Olay işletme kimliği taşımıyor."},
    {HubError::KitchenEventSchema, "invalid-event", 400, "Olay şema sürümü geçersiz."},
    {HubError::KitchenEventNoCheck, "invalid-event", 400, "Olay adisyon kimliği taşımıyor."},
    {HubError::KitchenEventTimes, "invalid-event", 400, "Olayın zaman alanları aynı an olmalı."},
    {HubError::KitchenEventNotIso, "invalid-event", 400, "Olay anı ISO biçiminde değil."},
    {HubError::KitchenEventClock, "invalid-event", 400, "Olay anı kasa saatinden çok farklı."},
    {HubError::KitchenTicketNotFound, "not-found", 404, "Mutfak fişi bulunamadı."},
    {HubError::KitchenEventCheckMismatch, "invalid-event", 400, "Olayın adisyonu fişin adisyonuyla aynı değil."},
    {HubError::KitchenEventRefused, "forbidden", 403, "Olay kasa kurallarınca reddedildi."},
};
// The lookup below goes by position, so two swapped rows would send the wrong error; this stops
// the build instead.
static_assert(dorvikdb::server::rows_in_kind_order(HUB_ERRORS));
// The order alone would not notice rows left out at the end. The last kind is 55, so the table
// must have 56 rows.
static_assert(std::size(HUB_ERRORS) == static_cast<std::size_t>(HubError::KitchenEventRefused) + 1);

constexpr const dorvikdb::server::ErrorRow<HubError>& hub_error_row(HubError kind) {
    // There is no bounds check: the two assertions cover the named kinds, but a number above 55
    // cast to HubError would read past the table.
    return HUB_ERRORS[static_cast<std::size_t>(kind)];
}

// Takes the kind alone, so it has nowhere to get a failure's own text from. For the rows whose
// reason ends in a colon, such as CloudCheckFailed and SecurityRestoreFailed, the caller that has
// that text must build the reply from the row.
inline dorvikdb::server::Reply hub_error_reply(HubError kind) {
    return dorvikdb::server::error_reply(hub_error_row(kind));
}

}  // namespace tezgaro::lan_hub
