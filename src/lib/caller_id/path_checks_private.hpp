// The checks of the configured path of the caller-ID vendor's library, in their fixed order, before anything is
// loaded: the variable set, no network path, absolute, resolvable, named cid.dll, not a directory.
#pragma once

#include <array>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::lib::caller_id {

inline constexpr std::string_view CIDSHOW_DLL_VARIABLE = "TEZGARO_CIDSHOW_DLL";

enum class CidPathError { not_set, network_path, not_absolute, not_reachable, not_cid_dll, not_a_file };

// A refusal's text: `before`, the variable's name, `after`.
struct CidPathErrorRow {
    CidPathError kind;
    std::string_view before;
    std::string_view after;
};

inline constexpr std::array<CidPathErrorRow, 6> CID_PATH_ERRORS = {{
    {CidPathError::not_set, "C812A için ",
     " tanımlı değil; resmi CIDShow SDK içindeki cid.dll dosyasının mutlak yolunu girin."},
    {CidPathError::network_path, "", " UNC (ağ) yolu olamaz."},
    {CidPathError::not_absolute, "", " mutlak bir cid.dll yolu olmalıdır."},
    {CidPathError::not_reachable, "", ", içindeki cid.dll dosyasına erişilemiyor."},
    {CidPathError::not_cid_dll, "", " yalnız cid.dll dosyasını gösterebilir."},
    {CidPathError::not_a_file, "", " bir cid.dll dosyasını göstermiyor."},
}};

std::string cid_path_error_text(CidPathError kind);

// Whether the variable's value as read names anything: set, and valid text (the first check below).
bool cid_path_set(const char* value);

// The resolved path of the library, from the variable's value as read (null when the variable is missing).
std::expected<std::string, CidPathError> check_cid_path(const char* value);

}  // namespace tezgaro::lib::caller_id
