// Why a reset stopped: three kinds, each with its fixed text before the system's own.
#pragma once

#include <array>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace tezgaro::lib::reset {

enum class ResetErrorKind { quarantine_folder, quarantine_move, entry_not_removed };

struct ResetErrorRow {
    ResetErrorKind kind;
    std::string_view label;  // before the error text; for an entry, after its name
};

inline constexpr std::array<ResetErrorRow, 3> RESET_ERRORS = {{
    {ResetErrorKind::quarantine_folder, "karantina klasörü açılamadı: "},
    {ResetErrorKind::quarantine_move, "kasa deposu karantinaya alınamadı: "},
    {ResetErrorKind::entry_not_removed, " silinemedi: "},
}};

struct ResetError {
    ResetErrorKind kind;
    std::string entry;  // the entry's bare name, for entry_not_removed
    std::string error;  // the system's text

    std::string text() const {
        for (const auto& row : RESET_ERRORS) {
            if (row.kind != kind) continue;
            if (kind == ResetErrorKind::entry_not_removed) return entry + std::string(row.label) + error;
            return std::string(row.label) + error;
        }
        std::fprintf(stderr, "reset error %d is not in the error table\n", static_cast<int>(kind));
        std::abort();
    }
};

}  // namespace tezgaro::lib::reset
