// Every refusal of the updater, one table: the front end shows them after "Güncelleme kurulamadı: ".
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater {

// Each value is the index of its row in REFUSAL_TEXTS. A new refusal goes into both lists at the
// same position.
enum class Refusal : size_t {
    unavailable,
    busy,
    not_offered,
    no_version_argument,
    feed_failed,
    feed_unreadable,
    download_failed,
    too_large,
    too_short,
    staging_failed,
    signature_unreadable,
    foreign_key,
    signature_invalid,
    comment_invalid,
    version_mismatch,
    not_downloaded,
    install_failed,
};

// `refusal` repeats the row's index so that text_of() can check the order; the lookup itself goes
// by position.
struct RefusalText {
    Refusal refusal;
    std::string_view text;
};

// Rows stand in the order of the enum, starting with `unavailable` at 0 and `busy` at 1.
inline constexpr std::array REFUSAL_TEXTS = {
    RefusalText{Refusal::unavailable, "Güncelleme bu sürümde kullanılamıyor"},
    RefusalText{Refusal::busy, "Bir güncelleme işlemi zaten sürüyor"},
    RefusalText{Refusal::not_offered, "Bu sürüm son denetimde sunulmadı"},
    RefusalText{Refusal::no_version_argument, "Eksik ya da metin olmayan argüman: version"},
    RefusalText{Refusal::feed_failed, "Güncelleme bilgisi alınamadı"},
    RefusalText{Refusal::feed_unreadable, "Güncelleme bilgisi okunamadı"},
    RefusalText{Refusal::download_failed, "Güncelleme dosyası indirilemedi"},
    RefusalText{Refusal::too_large, "Güncelleme dosyası bildirilen boyuttan büyük"},
    RefusalText{Refusal::too_short, "Güncelleme dosyası bildirilen boyuttan küçük"},
    RefusalText{Refusal::staging_failed, "Güncelleme dosyası diske yazılamadı"},
    RefusalText{Refusal::signature_unreadable, "Güncelleme imzası okunamadı"},
    RefusalText{Refusal::foreign_key, "Güncelleme bu uygulamanın anahtarıyla imzalanmamış"},
    RefusalText{Refusal::signature_invalid, "Güncelleme dosyasının imzası geçersiz"},
    RefusalText{Refusal::comment_invalid, "Güncelleme imzasının güvenilir açıklaması geçersiz"},
    RefusalText{Refusal::version_mismatch, "İmzalı sürüm sunulan sürüm değil"},
    RefusalText{Refusal::not_downloaded, "Bu sürüm indirilip doğrulanmadı"},
    RefusalText{Refusal::install_failed, "Yeni sürüm klasörüne yazılamadı"},
};

constexpr std::string_view text_of(Refusal refusal) {
    // Checked at compile time: a row that is swapped or missing in the middle breaks the build,
    // where it would otherwise show a wrong text. With `busy` and `not_offered` exchanged, row 1
    // would hold value 2 and the lambda would return false.
    static_assert([] {
        for (size_t i = 0; i < REFUSAL_TEXTS.size(); ++i) {
            if (static_cast<size_t>(REFUSAL_TEXTS[i].refusal) != i) return false;
        }
        return true;
    }());
    return REFUSAL_TEXTS[static_cast<size_t>(refusal)].text;
}

// The refusal's text, then ": " and the lower error's own text when there is one.
inline std::string refusal_text(Refusal refusal, std::string_view detail = {}) {
    std::string text(text_of(refusal));
    // For example, not_offered with "0.1.21" gives "Bu sürüm son denetimde sunulmadı: 0.1.21"; an
    // empty detail adds no colon.
    if (!detail.empty()) text.append(": ").append(detail);
    return text;
}

}  // namespace tezgaro::lib::updater
