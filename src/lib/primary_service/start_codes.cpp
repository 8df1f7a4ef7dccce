/*
 * Turns a failed start step into the code and text the front end receives, taken from the row of
 * START_FAILURES for that step.
 */
#include "lib/primary_service/start_codes.hpp"

#include "commands/replies.hpp"

namespace tezgaro::lib::primary_service {

commands::CommandError mdns_registration_warning(std::string_view code, std::string_view label, std::string_view text) {
    return {std::string(commands::error_code(code)), std::string(label) + ": " + std::string(text)};
}

commands::CommandError start_failure(StartFailure step, std::string_view text) {
    for (const auto& row : START_FAILURES) {
        if (row.step != step) continue;
        // Without this branch an empty label would make the text begin with ": ". With a label,
        // mdns_open and the text "no socket" give lan_mdns and "mDNS hatası: no socket".
        if (row.label.empty()) return {std::string(commands::error_code(row.code)), std::string(text)};
        return mdns_registration_warning(row.code, row.label, text);
    }
    return {std::string(commands::error_code("command_worker")), std::string(text)};
}

std::expected<void, commands::CommandError> lan_server_error_to_command_error(
    std::expected<void, lan_hub::LanHubStartError> started) {
    if (started) return {};
    return std::unexpected(start_failure(StartFailure::server, started.error().text()));
}

}  // namespace tezgaro::lib::primary_service
