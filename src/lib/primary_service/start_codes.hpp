// How each failing step of the start reaches the front end: its code and the label before the lower error.
#pragma once

#include "commands/command_error.hpp"
#include "lan_hub/start_error.hpp"

#include <array>
#include <expected>
#include <string_view>

namespace tezgaro::lib::primary_service {

enum class StartFailure { app_data, tenant_check, server, mdns_open, mdns_describe, mdns_register };

struct StartFailureRow {
    StartFailure step;
    std::string_view code;
    std::string_view label;  // empty: the lower error's text alone
};

inline constexpr std::array<StartFailureRow, 6> START_FAILURES = {{
    {StartFailure::app_data, "app_data", ""},
    {StartFailure::tenant_check, "lan_tenant_check", "İşletme verisi doğrulanamadı"},
    {StartFailure::server, "lan_server", ""},
    {StartFailure::mdns_open, "lan_mdns", "mDNS hatası"},
    // The responder's own term for its service-description record.
    {StartFailure::mdns_describe, "lan_mdns", "ServiceInfo hatası"},
    {StartFailure::mdns_register, "lan_mdns", "mDNS kayıt hatası"},
}};

// {code, label + ": " + text}: the warning of a failed announcement, and every labelled failure of the start.
commands::CommandError mdns_registration_warning(std::string_view code, std::string_view label, std::string_view text);

commands::CommandError start_failure(StartFailure step, std::string_view text);

// Every failed hub start, whatever its cause, reaches the front end as `lan_server` with the error's text.
std::expected<void, commands::CommandError> lan_server_error_to_command_error(
    std::expected<void, lan_hub::LanHubStartError> started);

}  // namespace tezgaro::lib::primary_service
