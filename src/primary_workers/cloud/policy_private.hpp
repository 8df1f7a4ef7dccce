// The pure rules of the cloud link: the problem code of a refusal, the cloud database's address from a grant,
// the token's renewal delay, and the platform address without its trailing slashes.
#pragma once

#include "primary_workers/cloud/state.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers::cloud {

inline constexpr int64_t TOKEN_REFRESH_MIN_MS = 30'000;
inline constexpr int64_t TOKEN_REFRESH_MAX_MS = 780'000;
inline constexpr int64_t TOKEN_EXPIRY_MARGIN_MS = 120'000;

// The last path segment of a problem's `type`; "unknown" when there is none.
std::string problem_code(const std::optional<std::string>& type);

// The grant's `url`, one "/" and its percent-encoded `dbName`, checked as every cloud address is.
std::expected<std::string, CloudConfigError> sync_target_url(std::string_view url, std::string_view db_name);

// When to renew a token that expires at `expires_at` (RFC 3339), now being `now_ms`.
int64_t token_refresh_delay_ms(std::string_view expires_at, int64_t now_ms);

// Every trailing "/" removed.
std::string_view trim_trailing_slashes(std::string_view url);

}  // namespace tezgaro::primary_workers::cloud
