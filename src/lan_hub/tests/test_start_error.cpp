// The hub start's error texts.
#include "lan_hub/start_error.hpp"

#include <gtest/gtest.h>

#include <string_view>
#include <utility>

namespace {

using namespace tezgaro;
using lan_hub::LanHubStartError;

// Texts are compared whole, so a change of wording, or of a number inside it such as the 15 or 5
// seconds, has to be made here too.
TEST(LanHubStartError, EveryCauseHasItsText) {
    using E = LanHubStartError;
    using Reason = E::RemoteSyncSettings::Reason;
    using Sync = backend::RemoteSyncError;
    // Details are put into the text: port 5984 inside the sentence, and the causes of StoreOpen,
    // PortBind and ClientNotBuilt after the colon. RemoteSyncSettings holds either one of its own
    // reasons or a whole RemoteSyncError, as the HttpsRequired row does. Empty braces after a kind
    // mean that it has no detail to show.
    const std::pair<E, std::string_view> cases[] = {
        {{E::PreviousServerHoldsDatabase{}}, "Önceki LAN sunucusu veritabanını 15 sn içinde bırakmadı."},
        {{E::StoreOpen{"dosya kilitli"}}, "DorvikDB Tlvd veritabanı açılamadı: dosya kilitli"},
        {{E::PortNotResponding{5984}}, "DorvikDB sunucusu 5 saniye içinde port 5984 üzerinde yanıt vermedi."},
        {{E::PortBind{5984, "Address already in use"}},
         "DorvikDB sunucusu port 5984 üzerinde dinleyemedi: Address already in use"},
        {{E::CloudWorkerInactive{}}, "Ana kasa bulut işçisi etkin değil."},
        {{E::RemoteSyncSettings{Reason::EmptyDeviceToken}}, "Cihaz belirteci boş olamaz."},
        {{E::RemoteSyncSettings{Reason::EmptyLocationId}}, "Şube kimliği boş olamaz."},
        {{E::RemoteSyncSettings{Reason::EmptyDatabaseName}}, "CouchDB veritabanı adı boş olamaz."},
        {{E::RemoteSyncSettings{Sync{Sync::Kind::HttpsRequired, {}}}}, "Uzak senkron adresi https olmalı."},
        {{E::RemoteSync{{Sync::Kind::UrlUnparsable, {}}}}, "Uzak senkron adresi geçersiz."},
        {{E::RemoteSync{{Sync::Kind::SchemeNotHttp, {}}}}, "Uzak senkron adresi http(s) olmalı."},
        {{E::RemoteSync{{Sync::Kind::CredentialsInUrl, {}}}}, "Uzak senkron adresi kimlik bilgisi taşıyamaz."},
        {{E::RemoteSync{{Sync::Kind::TokenNotHeaderSafe, {}}}}, "Senkron belirteci geçersiz."},
        {{E::RemoteSync{{Sync::Kind::ClientNotBuilt, "tls init"}}}, "HTTP istemcisi kurulamadı: tls init"},
        {{E::RemoteSync{{Sync::Kind::LocalServerMissing, {}}}}, "Yerel sunucu çalışmıyor."},
    };
    // EXPECT goes on after a mismatch, so one run reports each wrong text and not just the first.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

}  // namespace
