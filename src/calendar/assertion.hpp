// Signing in as a Google service account: the check of its token URI and the signed JWT assertion of the
// JWT-bearer grant.
#pragma once

#include "calendar/service_account.hpp"
#include "commands/command_error.hpp"

#include <array>
#include <chrono>
#include <expected>
#include <string>
#include <string_view>

namespace tezgaro::calendar {

// Google's two OAuth token hosts, its Calendar API host and the read-only calendar scope.
inline constexpr std::array<std::string_view, 2> GOOGLE_TOKEN_HOSTS = {"oauth2.googleapis.com", "accounts.google.com"};
inline constexpr std::string_view GOOGLE_API_HOST = "www.googleapis.com";
inline constexpr std::string_view CALENDAR_SCOPE = "https://www.googleapis.com/auth/calendar.readonly";
inline constexpr uint64_t ASSERTION_LIFETIME_SECONDS = 3600;

// The trimmed token URI, the URL the token request goes to; `calendar_token_uri_rejected` unless it is https on
// one of the two token hosts without credentials or another port.
std::expected<std::string, commands::CommandError> validate_google_token_uri(std::string_view token_uri);

// The claims for the account at `now`; a clock before the epoch fails with `calendar_assertion`.
std::expected<ServiceAccountClaims, commands::CommandError> assertion_claims(const GoogleServiceAccountInput& account,
                                                                             std::chrono::system_clock::time_point now);

// header.claims.signature, each base64url without padding, signed RS256 with the account's private key (PEM,
// PKCS#1 or PKCS#8); `calendar_assertion` when the key cannot be read or the signing fails.
std::expected<std::string, commands::CommandError> build_service_account_assertion(
    const GoogleServiceAccountInput& account, std::chrono::system_clock::time_point now);

}  // namespace tezgaro::calendar
