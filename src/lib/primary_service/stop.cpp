// stop_services: the full name, the responder, then the server, one AppState field at a time; the server is
// stopped with no AppState lock held.
#include "lib/primary_service/service.hpp"
#include "lib/primary_service/service_mutex.hpp"

namespace tezgaro::lib::primary_service {

std::mutex& service_mutex() {
    static std::mutex mutex;
    return mutex;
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
    if (auto server = states.lan_server.take()) stop(*server);
}

void stop_services(commands::AppHandle& app, const lan_hub::StopLanHub& stop) {
    std::lock_guard serial(service_mutex());
    stop_services_serialised(app, stop);
}

void attach_stop_body(commands::CommandBodies& bodies, std::shared_ptr<const PrimaryServiceDeps> deps) {
    bodies.attach("stop_services", [deps](commands::CommandCall& call) -> commands::CommandResult {
        stop_services(call.app, deps->hub.stop);
        return boost::json::value(nullptr);
    });
}

}  // namespace tezgaro::lib::primary_service
