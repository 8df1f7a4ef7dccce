/*
 * Maps each refusal kind to a fixed Turkish sentence; only the client failure adds detail,
 * appended from `client_error`.
 */
#include "backend/remote/remote_sync_error.hpp"

namespace tezgaro::backend {

std::string RemoteSyncError::text() const {
    switch (kind) {
        case Kind::UrlUnparsable:
            return "Uzak senkron adresi geçersiz.";
        case Kind::SchemeNotHttp:
            return "Uzak senkron adresi http(s) olmalı.";
        case Kind::HttpsRequired:
            return "Uzak senkron adresi https olmalı.";
        case Kind::CredentialsInUrl:
            return "Uzak senkron adresi kimlik bilgisi taşıyamaz.";
        case Kind::TokenNotHeaderSafe:
            return "Senkron belirteci geçersiz.";
        case Kind::ClientNotBuilt:
            return "HTTP istemcisi kurulamadı: " + client_error;
        case Kind::LocalServerMissing:
            return "Yerel sunucu çalışmıyor.";
    }
    // Each enumerator returns above, so only a `kind` outside the enum gets here and yields an
    // empty text.
    return {};
}

}  // namespace tezgaro::backend
