// Everything this program uses of the document server is in this file.
#include "backend/document_hub.hpp"

#include "backend/loopback_probe.hpp"
#include "backend/remote_sync_url.hpp"

#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/io_threads.hpp>
#include <dorvikdb/server/server.hpp>
#include <pos_guard/guard.hpp>

#include <fmt/core.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace tezgaro::backend {

namespace {

using lan_hub::LanHubStartError;
using namespace std::chrono_literals;

constexpr std::string_view STORE_FILE = "alldata.tlvd";
constexpr std::string_view DB_NAME = "alldata";
constexpr int STORE_OPEN_ATTEMPTS = 21;
// Every caller of the document server is an administrator, so it answers this machine only, LAN or not.
constexpr std::string_view SERVE_HOST = "127.0.0.1";

void log_line(std::string_view line) {
    fmt::print("[DorvikDB Backend] {}\n", line);
    std::fflush(stdout);
}

class DocumentHubRuntime final : public lan_hub::HubRuntime {
public:
    explicit DocumentHubRuntime(std::unique_ptr<dorvikdb::server::App> app)
        : loops_(std::make_unique<dorvikdb::server::IoThreads>(2)), app_(std::move(app)) {}

    std::expected<void, std::error_code> serve(uint16_t port) {
        dorvikdb::server::SessionOptions sessions;
        sessions.session_executors = loops_->executors();
        auto listening =
            dorvikdb::server::HttpServer::start(loops_->primary(), *app_, std::string(SERVE_HOST), port, sessions);
        if (!listening) return std::unexpected(listening.error());
        http_ = std::move(*listening);
        dorvikdb::server::warm_up_selector_index(*app_, loops_->primary().get_executor());
        runner_ = std::thread([this] { loops_->run(); });
        return {};
    }

    // Returns once every connection has ended, so the store is let go when the application goes.
    ~DocumentHubRuntime() override {
        if (http_) http_->stop();
        loops_->release();
        if (runner_.joinable()) runner_.join();
        if (http_) log_line("HTTP sunucusu durduruldu.");
    }

private:
    std::unique_ptr<dorvikdb::server::IoThreads> loops_;
    std::unique_ptr<dorvikdb::server::App> app_;
    std::unique_ptr<dorvikdb::server::HttpServer> http_;
    std::thread runner_;
};

// Checks and keeps the target; the replication itself comes with the hub proper.
class RecordedCloudSync final : public lan_hub::CloudReplication {
public:
    std::expected<void, RemoteSyncError> start_cloud_sync(std::optional<RemoteSyncTarget> target) override {
        target_.reset();
        if (!target) {
            log_line("Bulut senkronu durduruldu.");
            return {};
        }
        auto checked = check_remote_sync_url(target->url, false);
        if (!checked) return std::unexpected(checked.error());
        if (!is_header_safe("Bearer " + target->token)) {
            return std::unexpected(RemoteSyncError{RemoteSyncError::Kind::TokenNotHeaderSafe, {}});
        }
        target_ = std::move(target);
        return {};
    }

private:
    static bool is_header_safe(std::string_view value) {
        for (const unsigned char c : value) {
            if ((c < 32 && c != '\t') || c == 127) return false;
        }
        return true;
    }

    std::optional<RemoteSyncTarget> target_;  // guarded by the server's cloud-replication lock
};

std::expected<dorvikdb::Database, std::string> open_store(const std::filesystem::path& file) {
    std::string last_error;
    for (int attempt = 0; attempt < STORE_OPEN_ATTEMPTS; ++attempt) {
        if (attempt > 0) std::this_thread::sleep_for(100ms);
        auto opened = dorvikdb::TlvdAdapter::open_with(file, DB_NAME);
        if (opened) return dorvikdb::Database(std::make_shared<dorvikdb::TlvdAdapter>(std::move(*opened)));
        last_error = opened.error().message();
    }
    return std::unexpected(last_error);
}

bool port_answers_within_5s(uint16_t port) {
    const auto start = std::chrono::steady_clock::now();
    while (std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count() <= 4) {
        if (loopback_port_accepts(port)) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

}  // namespace

std::expected<void, LanHubStartError> start_lan_hub(lan_hub::LanServer& server, const std::filesystem::path& folder,
                                                    uint16_t port, const lan_hub::LanHubStartOptions& options) {
    log_line("Ana kasa LAN sunucusu başlatılıyor...");
    stop_lan_hub(server);
    const auto file = folder / STORE_FILE;
    log_line("Veritabanı dosyası: " + file.string());
    auto db = open_store(file);
    if (!db) return std::unexpected(LanHubStartError{LanHubStartError::StoreOpen{std::move(db.error())}});
    auto [guarded, guard] = pos_guard::register_guard(std::move(*db), options.tenant_id);

    std::optional<lan_hub::HubKey> key;
    if (options.device_id) key = lan_hub::HubKey{options.generation, *options.device_id};
    server.reset_identity(key, options.platform_device_id);

    dorvikdb::server::ServerConfig config;
    config.host = std::string(SERVE_HOST);
    config.port = port;
    config.db_name = std::string(DB_NAME);
    auto runtime = std::make_unique<DocumentHubRuntime>(dorvikdb::server::build_app(std::move(guarded), config));
    if (auto served = runtime->serve(port); !served) {
        std::fprintf(stderr, "[DorvikDB HTTP Server Bind Hatası] %s\n", served.error().message().c_str());
        return std::unexpected(LanHubStartError{LanHubStartError::PortNotResponding{port}});
    }
    fmt::print("[DorvikDB HTTP Server] http://{}:{} üzerinde dinliyor.\n", SERVE_HOST, port);
    server.runtime = std::move(runtime);
    server.install_cloud_replication(std::make_shared<RecordedCloudSync>());
    server.set_registration_listener(nullptr);
    if (!port_answers_within_5s(port)) {
        stop_lan_hub(server);
        return std::unexpected(LanHubStartError{LanHubStartError::PortNotResponding{port}});
    }
    log_line(fmt::format("Başarıyla başlatıldı ve Port {} üzerinde hazır!", port));
    return {};
}

void stop_lan_hub(lan_hub::LanServer& server) {
    server.cloud_control.reset();
    server.install_cloud_replication(nullptr);
    server.runtime.reset();
}

lan_hub::LanHubBackend document_hub_backend() { return {.start = start_lan_hub, .stop = stop_lan_hub}; }

}  // namespace tezgaro::backend
