#include "backend/mod.hpp"

#include "backend/alldata_store.hpp"
#include "backend/blocking_wait.hpp"
#include "backend/loopback_probe.hpp"
#include "backend/released_databases.hpp"
#include "backend/remote/link/cloud_check.hpp"
#include "backend/remote/link/cloud_link.hpp"
#include "backend/remote/link/hub_port.hpp"
#include "backend/router/write_gate.hpp"
#include "backend/security/security_layer.hpp"
#include "backend/serve.hpp"

#include <common/async/runtime.hpp>
#include <common/text.hpp>

#include <fmt/core.h>

namespace tezgaro::backend {

namespace {

using lan_hub::LanHubStartError;
using lan_hub::LanServer;

constexpr std::string_view BACKEND_TAG = "[DorvikDB Backend] ";
constexpr std::string_view WORKER_DEVICE_FALLBACK = "primary-native";
// A hub started without the process's runtime (tests) brings one of its own, the size of the application's.
constexpr std::size_t OWN_RUNTIME_THREADS = 2;

// Lets the terminal registry reach the server's registration listener without outliving the server.
struct RegistrationRelay {
    std::mutex mutex;
    LanServer* server = nullptr;  // guarded by mutex; cleared when the hub goes
    // False when nobody hears it: the server is gone or has no listener, so the pairing refuses at once.
    bool notify() {
        std::lock_guard lock(mutex);
        return server != nullptr && server->notify_registration_requested();
    }
};

// What the hub keeps between its start and its stop. The slots stay for the handle's life; a start replaces
// their contents. Lock order: never two slots at once.
class LanHub final : public lan_hub::HubRuntime {
public:
    LanHub(LanServer& server, LanHubDeps deps) : deps(std::move(deps)), relay(std::make_shared<RegistrationRelay>()) {
        relay->server = &server;
    }
    ~LanHub() override {
        stop();
        std::lock_guard lock(relay->mutex);
        relay->server = nullptr;
    }

    void log(std::string_view text) const { deps.log(HubLogStream::out, fmt::format("{}{}", BACKEND_TAG, text)); }
    void stop();

    LanHubDeps deps;
    std::shared_ptr<RegistrationRelay> relay;
    std::shared_ptr<TerminalRegistrySlot> terminal_registry = std::make_shared<TerminalRegistrySlot>();
    std::shared_ptr<KitchenRegistrySlot> kitchen_registry = std::make_shared<KitchenRegistrySlot>();
    std::shared_ptr<pos_guard::BusinessDayLock> business_day_lock = std::make_shared<pos_guard::BusinessDayLock>();
    dorvikdb::server::TaskRegistry task_registry;
    std::shared_ptr<CloudLink> cloud_link = std::make_shared<CloudLink>();
    // Writes the registries' files off the network threads; flushed at every stop.
    std::shared_ptr<lan_hub::RegistrySaver> registry_saver = std::make_shared<lan_hub::RegistrySaver>();

    // Where the server and the workers run: the one given by the start, else this hub's own, kept across its
    // restarts and gone with the hub, after its last stop.
    lan_hub::SharedRuntime runtime_of(const lan_hub::SharedRuntime& given) {
        if (given.executor) return given;
        if (!own_runtime) own_runtime = std::make_unique<common::async::Runtime>(OWN_RUNTIME_THREADS);
        return {.executor = own_runtime->executor(),
                .blocking_pool = &own_runtime->blocking_pool(),
                .connection_executors = own_runtime->connection_executors()};
    }

    std::unique_ptr<common::async::Runtime> own_runtime;  // before what runs on it, so it goes after
    std::optional<std::filesystem::path> db_key_path;
    std::unique_ptr<HubWorkers> workers;
    std::unique_ptr<ServeTask> serve_task;
    std::optional<dorvikdb::Database> local_db;
};

// The workers and the server stop together, as one group with one bound: their tasks and connections end on
// the runtime while this blocking thread waits. What outlasts the bound ends on its own; its hold on the store
// is what the next start waits for.
void LanHub::stop() {
    StopGroup group;
    const bool serving = serve_task != nullptr;
    if (auto running = std::move(workers)) running->stop(group.member());
    cloud_link->detach();
    if (auto task = std::move(serve_task)) task->abort(group.member());
    if (!group.wait_for(HUB_STOP_BOUND)) {
        deps.log(HubLogStream::err,
                 fmt::format("{}İşçiler ve bağlantılar zamanında durmadı; son görevleri bitince bırakılacaklar.",
                             BACKEND_TAG));
    }
    if (serving) log("HTTP sunucusu durduruldu.");
    auto db = std::exchange(local_db, std::nullopt);
    auto key = std::exchange(db_key_path, std::nullopt);
    if (db && key) put_released_database(*key, released_handle(db->adapter()));
    // What the last requests changed is on disk before a restart reads the files again or the process ends.
    registry_saver->flush();
}

LanHub& hub_of(LanServer& server, const LanHubDeps& deps) {
    if (auto* hub = dynamic_cast<LanHub*>(server.runtime.get())) {
        hub->deps = deps;
        return *hub;
    }
    server.runtime = std::make_unique<LanHub>(server, deps);
    return static_cast<LanHub&>(*server.runtime);
}

// Waits while a stopped server's connections still hold the store; a holder left after the time-out stays in
// the map, so the next start waits for it again.
bool previous_holder_let_go(const std::filesystem::path& key_path, const common::async::Clock& clock) {
    auto entry = take_released_database(key_path);
    if (!entry) return true;
    const auto deadline = clock.now() + PREVIOUS_HOLDER_TIMEOUT;
    while (!entry->expired()) {
        if (clock.now() >= deadline) {
            put_released_database(key_path, std::move(*entry));
            return false;
        }
        sleep_blocking(clock, PREVIOUS_HOLDER_POLL);
    }
    return true;
}

void load_registries(LanHub& hub, const std::filesystem::path& folder, const lan_hub::LanHubStartOptions& options) {
    auto terminals = lan_terminals::TerminalRegistry::load(folder / "lan-terminals.json");
    if (options.tenant_id && !common::trim(*options.tenant_id).empty()) terminals.set_tenant_id(options.tenant_id);
    if (options.device_id) terminals.set_hub_fields(lan_terminals::HubFields{*options.device_id, options.generation});
    terminals.save_in_background(hub.registry_saver);
    terminals.set_registration_listener(
        std::make_shared<const std::function<bool()>>([relay = hub.relay] { return relay->notify(); }));
    {
        std::lock_guard lock(hub.terminal_registry->mutex);
        hub.terminal_registry->registry = std::move(terminals);
    }
    auto kitchen = lan_kitchen::KitchenRegistry::load(folder / "lan-kitchen.json");
    kitchen.save_in_background(hub.registry_saver);
    std::lock_guard lock(hub.kitchen_registry->mutex);
    hub.kitchen_registry->registry = std::move(kitchen);
}

HubRouterInputs router_inputs(const LanHub& hub, LanServer& server, const lan_hub::LanHubStartOptions& options) {
    return {.local_db = *hub.local_db,
            .tenant_id = options.tenant_id,
            .organization_id = options.organization_id,
            .terminal_secret = std::make_shared<const std::string>(options.terminal_secret),
            .task_registry = hub.task_registry,
            .terminal_registry = hub.terminal_registry,
            .hub_identity = server.identity,
            .kitchen_registry = hub.kitchen_registry,
            .business_day_lock = hub.business_day_lock,
            .inpos_password = server.inpos_password,
            .telemetry_relay = server.telemetry_relay_slot,
            .cloud_check = cloud_check_handler(hub.cloud_link)};
}

void start_workers(LanHub& hub, LanServer& server, const lan_hub::LanHubStartOptions& options,
                   const lan_hub::SharedRuntime& runtime) {
    if (!hub.deps.start_workers) return;
    auto info = wait_blocking(hub.local_db->info());
    hub.workers = hub.deps.start_workers(
        {.device_id = options.device_id.value_or(std::string(WORKER_DEVICE_FALLBACK)),
         .tenant_id = options.tenant_id,
         .organization_id = options.organization_id,
         .database = *hub.local_db,
         .business_day_lock = hub.business_day_lock,
         .since = info ? info->update_seq : dorvikdb::Seq(0),
         .printer_allowlist = server.printer_allowlist,
         .cloud_hub = std::make_shared<HubPort>(HubPortParts{.link = hub.cloud_link,
                                                             .registry = hub.task_registry,
                                                             .database = *hub.local_db,
                                                             .terminals = hub.terminal_registry}),
         .cloud_state_sink = server.cloud_state_sink,
         .runtime = runtime,
         .band_state = server.band_state,
         .after_start_walks = hub.serve_task->after_start_walks()});
    server.cloud_control = hub.workers->cloud_control();
    // Installed after the cloud control, so a registration request wakes the Cloud worker's heartbeat.
    server.set_registration_listener(nullptr);
}

// Probes where the listener is bound, so a hub on one LAN address is found there and not on loopback.
bool port_answers_within_5s(const boost::asio::ip::tcp::endpoint& probe, const common::async::Clock& clock) {
    const auto start = clock.now();
    while (std::chrono::duration_cast<std::chrono::seconds>(clock.now() - start).count() <= 4) {
        if (endpoint_accepts(probe)) return true;
        sleep_blocking(clock, PROBE_RETRY);
    }
    return false;
}

}  // namespace

// The security layer decides before the gate sees a request. The default of every start, so a hub without its
// key check and its gate is only ever built on purpose.
HubRouterOptions program_hub_layers() { return {.hooks = {security::security_hook(), write_gate_hook()}}; }

std::expected<void, LanHubStartError> start_lan_hub(LanServer& server, const std::filesystem::path& folder,
                                                    uint16_t port, const lan_hub::LanHubStartOptions& options,
                                                    const LanHubDeps& deps) {
    LanHub& hub = hub_of(server, deps);
    hub.log("Ana kasa LAN sunucusu başlatılıyor...");
    stop_lan_hub(server);
    const auto file = folder / STORE_FILE;
    hub.log("Veritabanı dosyası: " + file.string());
    const auto key_path = store_key_path(folder);
    if (!previous_holder_let_go(key_path, deps.clock)) {
        return std::unexpected(LanHubStartError{LanHubStartError::PreviousServerHoldsDatabase{}});
    }
    auto db = open_alldata_store(file, options.tenant_id, deps.clock);
    if (!db) return std::unexpected(LanHubStartError{LanHubStartError::StoreOpen{std::move(db.error())}});
    hub.local_db = std::move(*db);
    hub.db_key_path = key_path;

    hub.cloud_link->attach({.executor = hub.runtime_of(options.runtime).executor,
                            .database = *hub.local_db,
                            .data_folder = folder,
                            .version = options.app_version,
                            .registry = hub.task_registry});
    server.install_cloud_replication(hub.cloud_link);

    std::optional<lan_hub::HubKey> key;
    if (options.device_id) key = lan_hub::HubKey{options.generation, *options.device_id};
    server.reset_identity(key, options.platform_device_id);
    load_registries(hub, folder, options);

    auto router = build_hub_router(router_inputs(hub, server, options), deps.router);
    const lan_hub::SharedRuntime runtime = hub.runtime_of(options.runtime);
    auto serving = ServeTask::start(options.bind_host, port, *hub.local_db, std::move(router), deps.log,
                                    runtime.executor, runtime.connection_executors);
    if (!serving) {
        // Another program may be listening there: the probe would take it for this server. The bind's own
        // error says so ("Address already in use").
        stop_lan_hub(server);
        return std::unexpected(LanHubStartError{LanHubStartError::PortBind{port, std::move(serving.error())}});
    }
    hub.serve_task = std::move(*serving);
    if (options.start_workers) start_workers(hub, server, options, runtime);

    const uint16_t bound = hub.serve_task->port();
    if (!port_answers_within_5s(hub.serve_task->probe_endpoint(), deps.clock)) {
        stop_lan_hub(server);
        return std::unexpected(LanHubStartError{LanHubStartError::PortNotResponding{port}});
    }
    hub.log(fmt::format("Başarıyla başlatıldı ve Port {} üzerinde hazır!", bound));
    return {};
}

void stop_lan_hub(LanServer& server) {
    server.cloud_control.reset();
    if (auto* hub = dynamic_cast<LanHub*>(server.runtime.get())) hub->stop();
    server.install_cloud_replication(nullptr);
}

bool close_released_stores(const LanHubDeps& deps) {
    if (released_databases_closed(deps.clock, STORE_CLOSE_BOUND)) return true;
    deps.log(HubLogStream::err,
             fmt::format("{}Veritabanı dosyası zamanında kapanmadı; bir sonraki açılışta onarılacak.", BACKEND_TAG));
    return false;
}

std::optional<uint16_t> lan_hub_port(const LanServer& server) {
    const auto* hub = dynamic_cast<const LanHub*>(server.runtime.get());
    if (hub == nullptr || !hub->serve_task) return std::nullopt;
    return hub->serve_task->port();
}

lan_hub::LanHubBackend lan_hub_backend(LanHubDeps deps) {
    auto shared = std::make_shared<const LanHubDeps>(std::move(deps));
    return {.start =
                [shared](LanServer& server, const std::filesystem::path& folder, uint16_t port,
                         const lan_hub::LanHubStartOptions& options) {
                    return start_lan_hub(server, folder, port, options, *shared);
                },
            .stop = [](LanServer& server) { stop_lan_hub(server); },
            .store_released =
                [shared](const std::filesystem::path& folder) {
                    return previous_holder_let_go(store_key_path(folder), shared->clock);
                }};
}

}  // namespace tezgaro::backend
