// The wristband protocol's texts (errors and log messages), as users and logs see them. One table; {} marks
// the value filled in.
#pragma once

#include <fmt/format.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace band {

// Gives each protocol message an id whose numeric value is its index in one constexpr table, so a
// lookup is a plain array access with no search. The static assertion compares ids with positions
// while compiling, and the index lookup relies on that match. One form of text() returns the
// stored wording as it stands; the other passes that wording to fmt as a format string and returns
// a new string. The enum and the table therefore have to change together, at the same position.
enum class Text : std::size_t {
    // Connection and discovery.
    connecting,
    connect_timeout,
    connect_failed,
    discovering,
    characteristic_logged,
    discovery_timeout,
    discovery_failed,
    // Takes one value, the characteristic that was not found.
    characteristic_missing,
    no_adapter,
    // Legacy authentication.
    auth_subscribe_failed,
    random_requesting,
    legacy_write_timeout,
    random_request_failed,
    random_timeout,
    random_closed,
    // Takes one value, the length that did arrive; the text names no expected length.
    random_length,
    answer_write_failed,
    result_timeout,
    result_closed,
    legacy_rejected,
    key_ack_closed,
    key_ack_timeout,
    key_refused,
    auth_notice,
    // 2021 authentication.
    chunked_subscribe_failed,
    sending_public_key,
    first_reply_unexpected,
    peer_key_off_curve,
    sending_answer,
    huami_rejected,
    second_reply_unexpected,
    csprng_unavailable,
    invalid_private_key,
    // Chunked messages.
    chunk_empty,
    // The minimum of 5 bytes is part of the wording and only the actual length is filled in, so a
    // changed header size means editing the text too.
    chunk_short_header,
    chunk_short_first,
    chunk_orphan,
    // Takes the message length as its one value. The maximum, 65536, is written out in the text,
    // so it has to be kept equal to the limit in force by hand.
    chunk_too_long,
    chunk_write_timeout,
    chunk_write_failed,
    chunked_reply_timeout,
    chunked_closed,
    chunked_notice,
    chunk_skipped,
    // Configuration file and keys.
    config_unreadable,
    config_invalid,
    config_not_utf8,
    hex_odd_length,
    hex_invalid_digit,
    key_invalid_hex,
    // Takes two values in this order: the band, then the number of bytes decoded. A key of 30 hex
    // digits, for example, is reported as 15 bytes against the 16 required.
    key_length,
    // Session loop and search.
    searching,
    attempt_failed,
    session_ready,
    device_event,
    connection_lost,
    band_not_found,
    scan_failed,
    list_failed,
    // Takes the address first and the length of the search second. The unit after the second value
    // is seconds and belongs to the text, so the caller passes a bare number.
    not_seen,
    session_fault,
    // Actions.
    applying_action,
    write_timeout,
    write_failed,
};

// The view owns nothing. The entries below point at string literals, which live as long as the
// program, so views handed out from the table stay valid.
struct TextEntry {
    Text id;
    std::string_view text;
};

// The array's size is deduced from the entries, so nothing here states how many there are. A new
// message needs its id in the enum and its entry here at the same place; inserting only one of the
// two in the middle shifts the later entries off their ids and stops the build. Wording can be
// edited freely as long as the number and order of its {} still suit the callers.
inline constexpr std::array TEXTS{
    TextEntry{Text::connecting, "bağlanılıyor..."},
    TextEntry{Text::connect_timeout,
              "BLE bağlantısı zaman aşımına uğradı (band menzilde ve başka cihaza bağlı değil mi?)"},
    TextEntry{Text::connect_failed, "BLE bağlantısı kurulamadı"},
    TextEntry{Text::discovering, "bağlandı, GATT servisleri keşfediliyor..."},
    TextEntry{Text::characteristic_logged, "karakteristik"},
    TextEntry{Text::discovery_timeout, "GATT servis keşfi zaman aşımına uğradı"},
    TextEntry{Text::discovery_failed, "GATT servisleri keşfedilemedi"},
    TextEntry{Text::characteristic_missing,
              "characteristic {} bulunamadı — bu cihaz Huami legacy auth desteklemiyor olabilir"},
    TextEntry{Text::no_adapter, "hiç BLE adaptörü bulunamadı — bu makinede Bluetooth donanımı yok mu?"},
    TextEntry{Text::auth_subscribe_failed, "auth characteristic'e abone olunamadı"},
    TextEntry{Text::random_requesting, "rastgele sayı isteniyor"},
    TextEntry{Text::legacy_write_timeout,
              "yazma zaman aşımına uğradı: band yanıt vermedi (onay/eşleşme bekliyor olabilir)"},
    TextEntry{Text::random_request_failed, "rastgele sayı isteği yazılamadı"},
    TextEntry{Text::random_timeout, "cihazdan rastgele sayı yanıtı zaman aşımına uğradı"},
    TextEntry{Text::random_closed, "auth characteristic kapandı, rastgele sayı gelmedi"},
    TextEntry{Text::random_length, "beklenmeyen rastgele sayı uzunluğu: {}"},
    TextEntry{Text::answer_write_failed, "şifreli yanıt yazılamadı"},
    TextEntry{Text::result_timeout, "cihazdan auth sonucu zaman aşımına uğradı"},
    TextEntry{Text::result_closed, "auth characteristic kapandı, sonuç gelmedi"},
    TextEntry{Text::legacy_rejected,
              "kimlik doğrulama reddedildi (yanlış authkey?) — band.config.json'daki key'i kontrol et"},
    TextEntry{Text::key_ack_closed, "auth characteristic kapandı, anahtar yanıtı gelmedi"},
    TextEntry{Text::key_ack_timeout, "band anahtarı onaylamadı (bilekte onay verdin mi?)"},
    TextEntry{Text::key_refused, "band anahtarı reddetti"},
    TextEntry{Text::auth_notice, "auth bildirimi"},
    TextEntry{Text::chunked_subscribe_failed, "parçalı karakteristiğe abone olunamadı"},
    TextEntry{Text::sending_public_key, "2021 auth: açık anahtar gönderiliyor"},
    TextEntry{Text::first_reply_unexpected, "beklenmeyen 1. auth yanıtı: {}"},
    TextEntry{Text::peer_key_off_curve, "bandın açık anahtarı eğri üzerinde değil"},
    TextEntry{Text::sending_answer, "2021 auth: şifreli yanıt gönderiliyor"},
    TextEntry{Text::huami_rejected, "kimlik doğrulama reddedildi (yanlış authkey?)"},
    TextEntry{Text::second_reply_unexpected, "beklenmeyen 2. auth yanıtı: {}"},
    TextEntry{Text::csprng_unavailable, "OS CSPRNG kullanılamıyor: ECDH anahtarı üretilemedi"},
    TextEntry{Text::invalid_private_key, "geçerli özel anahtar"},
    TextEntry{Text::chunk_empty, "boş parçalı bildirim paketi"},
    TextEntry{Text::chunk_short_header, "kısa parçalı paket başlığı: {} bayt (en az 5 bekleniyordu)"},
    TextEntry{Text::chunk_short_first, "kısa ilk parça başlığı: {} bayt (en az 11 bekleniyordu)"},
    TextEntry{Text::chunk_orphan, "ilk parça (seq=0) gelmeden devam parçası (seq={}) alındı"},
    TextEntry{Text::chunk_too_long, "parçalı mesaj çok uzun: {} bayt (en fazla 65536)"},
    TextEntry{Text::chunk_write_timeout, "parça yazımı zaman aşımına uğradı"},
    TextEntry{Text::chunk_write_failed, "parça yazılamadı"},
    TextEntry{Text::chunked_reply_timeout, "bandın auth yanıtı zaman aşımına uğradı"},
    TextEntry{Text::chunked_closed, "parçalı karakteristik kapandı"},
    TextEntry{Text::chunked_notice, "parçalı bildirim"},
    TextEntry{Text::chunk_skipped, "bozuk parçalı bildirim atlandı"},
    TextEntry{Text::config_unreadable, "{} okunamadı — band.config.example.json'dan kopyala"},
    TextEntry{Text::config_invalid, "{} geçersiz JSON"},
    TextEntry{Text::config_not_utf8, "stream did not contain valid UTF-8"},
    TextEntry{Text::hex_odd_length, "hex string tek sayıda karakter içeriyor"},
    TextEntry{Text::hex_invalid_digit, "invalid digit found in string"},
    TextEntry{Text::key_invalid_hex, "band '{}': auth_key_hex geçersiz hex"},
    TextEntry{Text::key_length, "band '{}': auth_key_hex 16 bayt (32 hex karakter) olmalı, {} bayt geldi"},
    TextEntry{Text::searching, "band aranıyor..."},
    TextEntry{Text::attempt_failed, "bağlanılamadı, tekrar denenecek"},
    TextEntry{Text::session_ready, "oturum hazır (bağlı + doğrulandı)"},
    TextEntry{Text::device_event, "cihaz olayı"},
    TextEntry{Text::connection_lost, "bağlantı koptu"},
    TextEntry{Text::band_not_found, "band '{}' bulunamadı"},
    TextEntry{Text::scan_failed, "BLE taraması başlatılamadı"},
    TextEntry{Text::list_failed, "cihaz listesi alınamadı"},
    TextEntry{Text::not_seen, "'{}' adresli cihaz {} sn içinde görünmedi (band uyanık/menzilde mi?)"},
    TextEntry{Text::session_fault, "oturum görevi beklenmeyen bir hatayla durdu"},
    TextEntry{Text::applying_action, "kimlik doğrulandı, eylem uygulanıyor"},
    TextEntry{Text::write_timeout, "yazma zaman aşımına uğradı: band yanıt vermedi"},
    TextEntry{Text::write_failed, "yazılamadı"},
};

// Whether every entry of a text table stands at the place of its id, so that the id finds it directly.
template <class Table>
constexpr bool ids_in_order(const Table& table) {
    // Works on any table with size() and entries that have an enum id; the API's own text table is
    // checked by it as well.
    for (std::size_t i = 0; i < table.size(); ++i) {
        // Enum values count from 0, so an entry's id must equal its index. If connect_failed (2)
        // stood at index 1, 2 != 1 would end the check with false.
        if (static_cast<std::size_t>(table[i].id) != i) return false;
    }
    // Reached when no entry is out of place, which includes an empty table.
    return true;
}
// Evaluated while compiling, so two swapped entries fail the build instead of showing users the
// wrong message.
static_assert(ids_in_order(TEXTS), "TEXTS must list every Text in declaration order");

// Returns the wording unformatted: for random_length the {} is still in it. The id is used as an
// index without a range check, so it must be an enumerator that has an entry, not a number cast to
// Text.
constexpr std::string_view text(Text id) { return TEXTS[static_cast<std::size_t>(id)].text; }

// The text with its {} filled in.
template <typename... Args>
std::string text(Text id, Args&&... args) {
    // The inner text(id) picks the non-template overload, which wins when there are no further
    // arguments, so this does not call itself. fmt::runtime is needed because the format string
    // depends on a run-time id, and it gives up fmt's compile-time check: too few arguments throw
    // fmt::format_error when the message is built, while surplus ones are ignored. A literal brace
    // in such a text would have to be doubled.
    return fmt::format(fmt::runtime(text(id)), std::forward<Args>(args)...);
}

}  // namespace band
