// start_primary_service: stop what runs, check the folder's tenant, start the hub, announce it when the LAN is
// exposed. No AppState lock is held across a step; each field is locked only to store into it.
#include "lib/primary_service/instance_name_private.hpp"
#include "lib/primary_service/service.hpp"
#include "lib/primary_service/service_info.hpp"
#include "lib/primary_service/service_mutex.hpp"
#include "lib/primary_service/start_codes.hpp"
#include "lib/primary_service/tenant_marker_private.hpp"

#include "commands/start_primary_options.hpp"
#include "common/text.hpp"

#include <fmt/core.h>

namespace tezgaro::lib::primary_service {

namespace {

constexpr std::string_view DEFAULT_ROLE = "master";
constexpr std::string_view RELAY_ROLE = "satellite-relay";

// Absent, empty and whitespace-only count alike: with a tenant id of "  " the start behaves as if
// none was given.
bool is_blank(const std::optional<std::string>& text) { return !text || common::trim(*text).empty(); }

std::optional<std::string> trimmed_non_blank(const std::optional<std::string>& text) {
    if (is_blank(text)) return std::nullopt;
    return std::string(common::trim(*text));
}

// Blank ids become nullopt here, so the hub sees one form of "not given". The role decides two
// things separately: "master" alone gets workers, and "satellite-relay" alone gets no device ids,
// so another role such as "x" would have device ids but no workers.
lan_hub::LanHubStartOptions hub_options(const commands::StartPrimaryOptions& options, const std::string& role,
                                        std::string hub_key, const PrimaryServiceDeps& deps) {
    lan_hub::LanHubStartOptions out{
        .bind_host = options.exposeLan ? "0.0.0.0" : "127.0.0.1",
        .terminal_secret = std::move(hub_key),
        .app_version = deps.app_version,
        .tenant_id = is_blank(options.tenantId) ? std::nullopt : options.tenantId,
        .organization_id = is_blank(options.organizationId) ? std::nullopt : options.organizationId,
        .generation = options.generation,
        .start_workers = role == DEFAULT_ROLE,
    };
    if (role != RELAY_ROLE) {
        out.device_id = trimmed_non_blank(options.deviceId);
        out.platform_device_id = trimmed_non_blank(options.platformDeviceId);
    }
    return out;
}

std::shared_ptr<lan_hub::LanServer> new_server_handle(commands::AppHandle& app, const PrimaryServiceDeps& deps) {
    auto server = std::make_shared<lan_hub::LanServer>();
    auto& states = app.states();
    server->printer_allowlist = states.printer_allowlist.allowlist;
    server->band_state = std::make_shared<const commands::BandState>(states.band);
    if (auto event = deps.cloud_state_event) {
        // The sink holds its own copy of the callback but only a reference to app, so app must
        // outlive each call the server makes to it.
        server->cloud_state_sink = [&app, event](std::string_view state, std::optional<std::string_view> problem) {
            event(app, state, problem);
        };
    }
    return server;
}

// The reply names its start, so a stop on its behalf can be told from one meant for a newer start's hub.
boost::json::value start_reply(const PrimaryServiceInfo& info, uint64_t start_id) {
    // start_id is not a field of PrimaryServiceInfo; it is added to the encoded object, and
    // stop_services takes the same number back as its optional argument.
    auto reply = common::json::encode_value(info);
    reply.as_object()["start_id"] = start_id;
    return reply;
}

// Steps 19.2 to 19.8: the announcement. A failure leaves the server running, unannounced.

commands::CommandResult announce(commands::AppHandle& app, const PrimaryServiceDeps& deps, const std::string& role,
                                 PrimaryServiceInfo info, uint64_t start_id) {
    // The responder stays a local until the registration has succeeded, so each early return below
    // destroys it and leaves primary_mdns and mdns_fullname empty, as the stop before this start
    // left them.
    auto responder = deps.open_responder(app.executor());
    if (!responder) return std::unexpected(start_failure(StartFailure::mdns_open, responder.error().text));
    std::vector<mdns::TxtProperty> txt = {{"role", role}, {"backend", std::string(BACKEND_NAME)}};
    auto described =
        mdns::ServiceInfo::make(SERVICE_TYPE, info.name, info.host_name, {}, lan_hub::LAN_HUB_PORT, std::move(txt));
    if (!described) return std::unexpected(start_failure(StartFailure::mdns_describe, described.error().text));
    auto service = std::move(*described).enable_addr_auto();
    // Read before the move into register_service(); the stop needs this name to unregister the
    // same record.
    std::string fullname = service.fullname();
    if (auto registered = responder->register_service(std::move(service)); !registered) {
        return std::unexpected(start_failure(StartFailure::mdns_register, registered.error().text));
    }
    log_primary_line(fmt::format("[mDNS] Servis Yayında -> {} ({}:{}, Motor: {})", info.name, info.ip,
                                 lan_hub::LAN_HUB_PORT, BACKEND_NAME));
    auto& states = app.states().app;
    states.primary_mdns.replace(std::make_shared<mdns::Responder>(std::move(*responder)));
    states.mdns_fullname.replace(std::move(fullname));
    return start_reply(info, start_id);
}

commands::CommandResult start_primary_service(commands::CommandCall& call, const PrimaryServiceDeps& deps) {
    const auto& options = call.args.get<commands::StartPrimaryOptions>(0);
    auto& app = call.app;
    // Held until the reply is built, through the port wait, the hub start and the announcement, so
    // a stop that arrives meanwhile waits and then finds either a stored server or none.
    std::lock_guard serial(service_mutex());
    log_primary_line(fmt::format("[Primary Mode] Başlatılıyor (LAN: {})...", options.exposeLan));
    const std::string role = options.role.value_or(std::string(DEFAULT_ROLE));
    // A pairing key below the minimum length is passed over without an error. The key is settled
    // before the stop because terminal_secret() may throw, and a throw here leaves the hub that
    // runs now as it was.
    std::string hub_key = options.pairingKey && options.pairingKey->size() >= lan_hub::TERMINAL_SECRET_MIN_BYTES
        ? *options.pairingKey
        : deps.terminal_secret();
    stop_services_serialised(app, deps.hub.stop);
    auto folder = app.app_data_dir();
    if (!folder) return std::unexpected(start_failure(StartFailure::app_data, folder.error().text));
    std::error_code ignored;
    std::filesystem::create_directories(*folder, ignored);
    // Placed after the stop, which frees the port, and before hub.start(), which needs it. The
    // wait gives no result, so the start goes on even when the time ran out.
    wait_for_port_release(lan_hub::LAN_HUB_PORT, deps.port_wait);
    auto server = new_server_handle(app, deps);
    // The check may delete the store and registry files, so it has to run with the old hub stopped
    // and the new one not yet started. Without a tenant id the marker is neither read nor written.
    if (!is_blank(options.tenantId)) {
        auto state = check_data_folder_tenant(*folder, *options.tenantId);
        if (!state) return std::unexpected(start_failure(StartFailure::tenant_check, state.error()));
        if (*state == TenantFolderState::Wiped) {
            log_primary_line("[Tenant] Veri klasörü başka bir işletmeye aitti — eski veri silindi.");
        }
    }
    auto settings = hub_options(options, role, std::move(hub_key), deps);
    settings.runtime = {.executor = app.executor(),
                        .blocking_pool = &app.blocking_pool(),
                        .connection_executors = app.connection_executors()};
    // On failure the local handle is dropped here: lan_server stays empty and running_start_id()
    // stays 0, as the stop above set them.
    if (auto started = deps.hub.start(*server, *folder, lan_hub::LAN_HUB_PORT, settings); !started) {
        return std::unexpected(start_failure(StartFailure::server, started.error().text()));
    }
    server->set_registration_listener([&app] { app.emit("lan-registration-requested", nullptr); });
    app.states().app.lan_server.replace(std::move(server));
    // Numbered only after the hub has started, so a failed start uses up no number: in a fresh
    // process, one failure followed by one success gives the success id 1.
    const uint64_t start_id = next_start_id();
    running_start_id() = start_id;

    PrimaryServiceInfo info{.ip = "127.0.0.1",
                            .port = lan_hub::LAN_HUB_PORT,
                            .host_name = deps.host_label() + ".local.",
                            .backend = std::string(BACKEND_NAME),
                            .lan_exposed = options.exposeLan,
                            .role = role};
    info.name = primary_instance_name(options.deviceId, info.host_name);
    if (!options.exposeLan) {
        log_primary_line("[Primary Mode] LAN kapalı; sunucu yalnız 127.0.0.1 dinliyor, mDNS yayını yok.");
        return start_reply(info, start_id);
    }
    info.ip = deps.local_ipv4();
    return announce(app, deps, role, std::move(info), start_id);
}

}  // namespace

void attach_start_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps) {
    bodies.attach("start_primary_service",
                  [deps](commands::CommandCall& call) { return start_primary_service(call, *deps); });
}

}  // namespace tezgaro::lib::primary_service
