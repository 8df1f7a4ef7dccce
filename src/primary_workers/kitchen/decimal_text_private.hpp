// An unsigned decimal number written as text: an optional leading "+", one or more ASCII digits, nothing
// else, within the type's range.
#pragma once

#include <charconv>
#include <concepts>
#include <optional>
#include <string_view>

namespace tezgaro::primary_workers::kitchen {

template <std::unsigned_integral T>
std::optional<T> parse_plus_decimal(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    T value{};
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

}  // namespace tezgaro::primary_workers::kitchen
