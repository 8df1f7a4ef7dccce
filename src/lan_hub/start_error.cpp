/*
 * Turns a start or cloud-link failure into the Turkish text shown to the user. A visit over the
 * cause picks the matching text_of overload, and the remote sync cases pass on the text of the
 * error they wrap.
 */
#include "lan_hub/start_error.hpp"

#include <string>

namespace tezgaro::lan_hub {

namespace {

using E = LanHubStartError;

std::string text_of(const E::PreviousServerHoldsDatabase&) {
    // The 15 seconds here and the 5 below are fixed words, so a changed wait must be changed here
    // too.
    return "Önceki LAN sunucusu veritabanını 15 sn içinde bırakmadı.";
}
std::string text_of(const E::StoreOpen& e) { return "DorvikDB Tlvd veritabanı açılamadı: " + e.store_error; }
std::string text_of(const E::PortNotResponding& e) {
    return "DorvikDB sunucusu 5 saniye içinde port " + std::to_string(e.port) + " üzerinde yanıt vermedi.";
}
std::string text_of(const E::PortBind& e) {
    return "DorvikDB sunucusu port " + std::to_string(e.port) + " üzerinde dinleyemedi: " + e.bind_error;
}
std::string text_of(const E::CloudWorkerInactive&) { return "Ana kasa bulut işçisi etkin değil."; }
std::string text_of(E::RemoteSyncSettings::Reason reason) {
    switch (reason) {
        case E::RemoteSyncSettings::Reason::EmptyDeviceToken:
            return "Cihaz belirteci boş olamaz.";
        case E::RemoteSyncSettings::Reason::EmptyLocationId:
            return "Şube kimliği boş olamaz.";
        case E::RemoteSyncSettings::Reason::EmptyDatabaseName:
            return "CouchDB veritabanı adı boş olamaz.";
    }
    // Reached only by a value outside the enum, which gives an empty text.
    return {};
}
std::string text_of(const backend::RemoteSyncError& e) { return e.text(); }
std::string text_of(const E::RemoteSyncSettings& e) {
    // The reason is itself a variant, so a second visit chooses between the two overloads above.
    // They must stay declared before this lambda, as argument-dependent lookup does not search the
    // unnamed namespace.
    return std::visit([](const auto& reason) { return text_of(reason); }, e.reason);
}
std::string text_of(const E::RemoteSync& e) { return e.error.text(); }

}  // namespace

std::string LanHubStartError::text() const {
    return std::visit([](const auto& c) { return text_of(c); }, cause);
}

}  // namespace tezgaro::lan_hub
