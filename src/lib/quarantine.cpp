#include "lib/quarantine.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <system_error>

namespace tezgaro::lib {

namespace {

constexpr std::string_view PREFIX = "alldata-";
constexpr std::string_view SUFFIX = ".tlvd";

// now - stamp wrapping as unsigned arithmetic does: the difference of two extreme stamps must not be undefined.
int64_t wrapping_age(int64_t now_ms, int64_t stamp) {
    return static_cast<int64_t>(static_cast<uint64_t>(now_ms) - static_cast<uint64_t>(stamp));
}

}  // namespace

std::optional<int64_t> quarantine_stamp(std::string_view name) {
    if (name.size() <= PREFIX.size() + SUFFIX.size() || !name.starts_with(PREFIX) || !name.ends_with(SUFFIX)) {
        return std::nullopt;
    }
    std::string_view digits = name.substr(PREFIX.size(), name.size() - PREFIX.size() - SUFFIX.size());
    bool negative = false;
    if (digits.front() == '+' || digits.front() == '-') {
        negative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) return std::nullopt;
    // Digits only: from_chars alone would also take a second sign.
    for (char c : digits) {
        if (c < '0' || c > '9') return std::nullopt;
    }
    // Read with the sign in place so that the most negative value still fits.
    std::string text = negative ? "-" : "";
    text.append(digits);
    int64_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

size_t purge_quarantine(const std::filesystem::path& data_folder, int64_t now_ms) {
    std::error_code error;
    std::filesystem::directory_iterator entries(data_folder / QUARANTINE_FOLDER, error);
    if (error) return 0;
    size_t removed = 0;
    for (const auto& entry : entries) {
        const auto stamp = quarantine_stamp(entry.path().filename().native());
        if (!stamp || wrapping_age(now_ms, *stamp) <= QUARANTINE_KEEP_MS) continue;
        // unlink takes files only: a folder named like a store stays.
        if (::unlink(entry.path().c_str()) == 0) ++removed;
    }
    return removed;
}

}  // namespace tezgaro::lib
