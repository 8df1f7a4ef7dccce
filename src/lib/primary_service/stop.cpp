// stop_services: the full name, the responder, then the server, one AppState field at a time; the server is
// stopped with no AppState lock held.
#include "lib/primary_service/service.hpp"
#include "lib/primary_service/service_mutex.hpp"

#include <fmt/core.h>

#include <cstdio>

namespace tezgaro::lib::primary_service {

void log_primary_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::mutex& service_mutex() {
    static std::mutex mutex;
    return mutex;
}

uint64_t& running_start_id() {
    static uint64_t id = 0;
    return id;
}

uint64_t next_start_id() {
    static uint64_t last = 0;
    return ++last;
}

void stop_services_serialised(commands::AppHandle& app, const lan_hub::StopLanHub& stop) {
    auto& states = app.states().app;
    const auto fullname = states.mdns_fullname.take();
    states.primary_mdns.with([&](std::shared_ptr<mdns::Responder>& responder) {
        if (!responder) return;
        // Both are posted; the responder finishes them on its own and nobody waits.
        responder->unregister(fullname.value_or(std::string(DEFAULT_FULLNAME)));
        responder->shutdown();
        responder.reset();
    });
    running_start_id() = 0;
    if (auto server = states.lan_server.take()) stop(*server);
}

void stop_services(commands::AppHandle& app, const lan_hub::StopLanHub& stop) {
    std::lock_guard serial(service_mutex());
    stop_services_serialised(app, stop);
}

bool stop_services_of_start(commands::AppHandle& app, const lan_hub::StopLanHub& stop,
                            std::optional<uint64_t> start_id) {
    std::lock_guard serial(service_mutex());
    if (start_id && *start_id != running_start_id()) {
        // A page that went away, or a start that lost to a newer one, must not stop the hub the newer start runs.
        log_primary_line(fmt::format("[Primary Mode] Başlatma {} için durdurma yok sayıldı; çalışan başlatma {}.",
                                     *start_id, running_start_id()));
        return false;
    }
    log_primary_line(start_id ? fmt::format("[Primary Mode] Durduruluyor (başlatma {}).", *start_id)
                              : std::string("[Primary Mode] Durduruluyor."));
    stop_services_serialised(app, stop);
    return true;
}

void attach_stop_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps) {
    bodies.attach("stop_services", [deps](commands::CommandCall& call) -> commands::CommandResult {
        stop_services_of_start(call.app, deps->hub.stop, call.args.get<std::optional<uint64_t>>(0));
        return boost::json::value(nullptr);
    });
}

}  // namespace tezgaro::lib::primary_service
