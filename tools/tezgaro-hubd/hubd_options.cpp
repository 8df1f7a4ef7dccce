/*
 * Turns the command line into the options the hub starts with, in two passes: the arguments are
 * first gathered by name, then converted and copied into the options. Only when all of them are
 * accepted is the data folder made and the secret read or drawn, so a mistyped option leaves
 * nothing on disk. The first problem ends the parse and comes back as text. The remote-sync, cloud
 * and telemetry files are kept as paths here and not opened.
 */
#include "hubd_options.hpp"

#include <common/file.hpp>
#include <common/hex.hpp>
#include <common/random.hpp>
#include <common/text.hpp>

#include <fmt/core.h>

#include <array>
#include <charconv>
#include <map>
#include <optional>

namespace tezgaro::hubd {

namespace {

constexpr std::string_view SECRET_FILE = "hub-secret";

// The whole text must be one number that fits T. For a uint16_t, "8080" passes, "70000" is out of
// range, "80a" stops before its end, and an empty text, a sign or a leading space is refused.
template <class T>
std::optional<T> number_of(std::string_view text) {
    T value{};
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// Tests the trimmed text but returns the value as given, so outer spaces survive unless the caller
// trims first. A blank value becomes no value, as if the option had been left out.
std::optional<std::string> non_blank(std::string value) {
    if (common::trim(value).empty()) return std::nullopt;
    return value;
}

std::expected<std::string, std::string> read_secret(const std::filesystem::path& file) {
    auto text = common::read_file(file);
    if (!text) return std::unexpected("the secret file cannot be read: " + text.error().text());
    // Trimmed before it is measured, so the newline that fresh_secret puts at the end of its file
    // is not part of the secret and does not count towards the minimum length.
    std::string secret(common::trim(*text));
    if (secret.empty()) return std::unexpected("the secret file is empty");
    if (secret.size() < lan_hub::TERMINAL_SECRET_MIN_BYTES) {
        return std::unexpected(fmt::format("the secret in the secret file is shorter than {} characters",
                                           lan_hub::TERMINAL_SECRET_MIN_BYTES));
    }
    return secret;
}

// Draws 32 random bytes and uses their hex text as the secret. The folder must already exist. Each
// start without --secret-file comes through here, so a reader of the file has to read it again
// after a restart.
std::expected<std::string, std::string> fresh_secret(const std::filesystem::path& folder) {
    std::array<unsigned char, 32> bytes{};
    if (!common::random_bytes(bytes)) return std::unexpected(std::string("no random bytes for the secret"));
    std::string secret = common::to_hex(bytes);
    // Mode 0600 keeps the file to its owner. A failed write fails the start, since nobody could
    // learn the secret otherwise.
    auto written = common::write_file_atomic(folder / SECRET_FILE, secret + "\n", {.mode = 0600});
    if (!written) return std::unexpected("the secret cannot be written: " + written.error().text());
    return secret;
}

}  // namespace

std::expected<HubdOptions, std::string> parse_hubd_options(int argc, char** argv) {
    // A repeated option overwrites its earlier value, so the last one wins. The transparent
    // comparison lets contains() look up a literal without building a string.
    std::map<std::string, std::string, std::less<>> values;
    HubdOptions options;
    options.start.bind_host = "127.0.0.1";
    for (int i = 1; i < argc; ++i) {
        const std::string_view name = argv[i];
        if (name == "--workers") {
            options.start.start_workers = true;
            continue;
        }
        static constexpr std::array<std::string_view, 13> WITH_VALUE = {"--data",
                                                                        "--port",
                                                                        "--bind",
                                                                        "--secret-file",
                                                                        "--tenant",
                                                                        "--organization",
                                                                        "--device-id",
                                                                        "--platform-device-id",
                                                                        "--generation",
                                                                        "--app-version",
                                                                        "--remote-sync-file",
                                                                        "--cloud-config-file",
                                                                        "--telemetry-relay-file"};
        if (std::ranges::find(WITH_VALUE, name) == WITH_VALUE.end())
            return std::unexpected("unknown option " + std::string(name));
        if (i + 1 >= argc) return std::unexpected(std::string(name) + " needs a value");
        // The next argument is taken as the value whatever it looks like: "--tenant --workers"
        // sets the tenant to "--workers" and starts no workers.
        values[std::string(name)] = argv[++i];
    }
    if (!values.contains("--data")) return std::unexpected(std::string("--data DIR is required"));
    options.data = values["--data"];
    if (values.contains("--port")) {
        auto port = number_of<uint16_t>(values["--port"]);
        if (!port) return std::unexpected("not a port: " + values["--port"]);
        options.port = *port;
    }
    if (values.contains("--generation")) {
        auto generation = number_of<uint64_t>(values["--generation"]);
        if (!generation) return std::unexpected("not a generation: " + values["--generation"]);
        options.start.generation = *generation;
    }
    if (values.contains("--bind")) options.start.bind_host = values["--bind"];
    if (values.contains("--app-version")) options.start.app_version = values["--app-version"];
    if (values.contains("--remote-sync-file")) options.remote_sync_file = values["--remote-sync-file"];
    if (values.contains("--cloud-config-file")) options.cloud_config_file = values["--cloud-config-file"];
    if (values.contains("--telemetry-relay-file")) options.telemetry_relay_file = values["--telemetry-relay-file"];
    if (values.contains("--tenant")) options.start.tenant_id = non_blank(values["--tenant"]);
    if (values.contains("--organization")) options.start.organization_id = non_blank(values["--organization"]);
    if (values.contains("--device-id"))
        options.start.device_id = non_blank(std::string(common::trim(values["--device-id"])));
    if (values.contains("--platform-device-id"))
        options.start.platform_device_id = non_blank(std::string(common::trim(values["--platform-device-id"])));

    // An existing folder is no error. This has to come before fresh_secret, which writes into the
    // folder.
    std::error_code ec;
    std::filesystem::create_directories(options.data, ec);
    if (ec) return std::unexpected("the data folder cannot be made: " + ec.message());
    auto secret = values.contains("--secret-file") ? read_secret(values["--secret-file"]) : fresh_secret(options.data);
    if (!secret) return std::unexpected(secret.error());
    options.start.terminal_secret = std::move(*secret);
    return options;
}

}  // namespace tezgaro::hubd
