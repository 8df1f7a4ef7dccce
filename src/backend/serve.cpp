#include "backend/serve.hpp"

#include "backend/blocking_wait.hpp"
#include "backend/loopback_probe.hpp"

#include <common/memory.hpp>
#include <dorvikdb/server/server.hpp>
#include <pos_guard/guard.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

namespace tezgaro::backend {

namespace server = dorvikdb::server;
using boost::asio::ip::tcp;

namespace {

std::vector<tcp::endpoint> resolve(const std::string& host, uint16_t port, std::string& error) {
    boost::asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    auto results = resolver.resolve(host, std::to_string(port), tcp::resolver::numeric_service, ec);
    std::vector<tcp::endpoint> endpoints;
    if (ec) {
        error = ec.message();
        return endpoints;
    }
    for (const auto& entry : results) endpoints.push_back(entry.endpoint());
    if (endpoints.empty()) error = "could not resolve to any address";
    return endpoints;
}

// Each connection on one of the runtime's connection loops, or on a strand of its executor where it has none.
server::SessionOptions hub_session_options(std::vector<boost::asio::any_io_executor> connection_executors) {
    server::SessionOptions options;
    options.session_executors = std::move(connection_executors);
    options.header_timeout = HUB_HEADER_TIMEOUT;
    options.max_connections = MAX_HUB_CONNECTIONS;
    options.first_request_timeout = HUB_FIRST_REQUEST_TIMEOUT;
    options.kept_connections = HUB_KEPT_CONNECTIONS;
    options.unkeyed_grace = HUB_UNKEYED_GRACE;
    options.same_address_grace = HUB_SAME_ADDRESS_GRACE;
    options.http2 = true;
    return options;
}

}  // namespace

// Calls held until a walk of the start is done, then at once.
class WalkDone {
public:
    void open() {
        // The start's walks read far more than the hub goes on holding: what they freed is not kept for reuse, or
        // the hub would go on holding the peak of its start as history grows.
        common::give_back_freed_memory();
        std::vector<std::function<void()>> next;
        {
            std::lock_guard lock(lock_);
            done_ = true;
            next.swap(waiting_);
        }
        for (auto& call : next)
            if (call) call();
    }
    void then(std::function<void()> next) {
        {
            std::lock_guard lock(lock_);
            if (!done_) {
                waiting_.push_back(std::move(next));
                return;
            }
        }
        if (next) next();
    }

private:
    std::mutex lock_;
    bool done_ = false;                           // GUARDED_BY(lock_)
    std::vector<std::function<void()>> waiting_;  // GUARDED_BY(lock_)
};

struct ServeTask::Running {
    std::shared_ptr<const HubRouter> router;
    std::unique_ptr<server::HttpServer> http;
    uint16_t port = 0;
    tcp::endpoint bound;
    std::once_flag aborted;

    // The guard's check-day index: the workers' first read of history waits for it, so the two walks never hold
    // their peaks side by side.
    WalkDone guard_index;
    // Every walk of the start, the selector index's warm-up last (it reads the changes since its kept copy, and
    // the indexed members of all history on a store without one: a restart's first slip must not wait for that).
    // The warm-up comes back on the runtime's executor: the stop ends only after it, or a runtime torn down at the
    // stop would be handed the warm-up's last step.
    WalkDone start_walks;
    boost::asio::any_io_executor executor;
};

std::expected<std::unique_ptr<ServeTask>, std::string> ServeTask::start(
    const std::string& bind_host, uint16_t port, const dorvikdb::Database& db, std::shared_ptr<const HubRouter> router,
    const HubLog& log, boost::asio::any_io_executor executor,
    std::vector<boost::asio::any_io_executor> connection_executors) {
    if (auto ensured = wait_blocking(ensure_lan_admin_role(db)); !ensured) {
        log(HubLogStream::err, "[DorvikDB Backend] Güvenlik nesnesi yazılamadı: " + ensured.error().message());
    }
    auto running = std::make_shared<Running>();
    running->router = std::move(router);
    running->executor = executor;
    std::string error;
    for (const auto& endpoint : resolve(bind_host, port, error)) {
        auto listening = server::HttpServer::start(executor, running->router->app(), endpoint,
                                                   hub_session_options(connection_executors));
        if (listening) {
            running->http = std::move(*listening);
            break;
        }
        error = listening.error().message();
    }
    if (!running->http) {
        log(HubLogStream::err, "[DorvikDB HTTP Server Bind Hatası] " + error);
        return std::unexpected(std::move(error));
    }
    running->port = running->http->port();
    running->bound = running->http->local_endpoint();
    log(HubLogStream::out,
        fmt::format("[DorvikDB HTTP Server] http://{}:{} üzerinde dinliyor.", bind_host, running->port));
    // The stop lets go of the router while a walk may still be under way: a warm-up not begun by then is left out.
    // Said once the start's walks are over: from then on a clean stop leaves the indexes' kept copies.
    const auto began = std::chrono::steady_clock::now();
    const auto since_start = [began] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    };
    auto guard_done = std::make_shared<std::atomic<std::int64_t>>(0);
    running->guard_index.then([guard_done, since_start] { *guard_done = since_start(); });
    running->start_walks.then([log, guard_done, since_start] {
        log(HubLogStream::out,
            fmt::format("[DorvikDB Backend] Başlangıç taramaları bitti (denetçi dizini {} ms, "
                        "seçici dizini {} ms).",
                        guard_done->load(), since_start()));
    });
    auto warm_selector_index = [running, served = std::weak_ptr<const HubRouter>(running->router), executor] {
        running->guard_index.open();
        const auto router = served.lock();
        if (!router) {
            running->start_walks.open();
            return;
        }
        server::warm_up_selector_index(*router->documents, executor, [running] { running->start_walks.open(); });
    };
    if (auto guard = pos_guard::registered_guard(db)) {
        boost::asio::co_spawn(executor, guard->warm_check_index(),
                              [warm_selector_index](const std::exception_ptr&, const auto&) { warm_selector_index(); });
    } else {
        warm_selector_index();
    }
    return std::unique_ptr<ServeTask>(new ServeTask(std::move(running)));
}

ServeTask::~ServeTask() { abort(); }

std::function<void(std::function<void()>)> ServeTask::after_start_walks() const {
    return [running = running_](std::function<void()> next) { running->guard_index.then(std::move(next)); };
}

uint16_t ServeTask::port() const { return running_->port; }

tcp::endpoint ServeTask::probe_endpoint() const { return probe_endpoint_of(running_->bound); }

void ServeTask::abort(std::function<void()> ended) {
    std::call_once(running_->aborted, [this, &ended] {
        // The server's end releases what its connections shared, the store's last holders with it; the app the
        // connections read lives in the router, so the router goes only then.
        // A clean stop keeps what the selector index learned since its copy, so the next start reads only the
        // changes after the stop; after the start's warm-up, which may be writing a copy of its own.
        running_->http->stop(
            [running = running_, router = std::move(running_->router), ended = std::move(ended)]() mutable {
                auto keep = server::selector_index_keeper(*router->documents, running->executor);
                router.reset();
                running->start_walks.then(
                    [keep = std::move(keep), ended = std::move(ended)]() mutable { keep(std::move(ended)); });
            });
        running_->http.reset();
    });
}

}  // namespace tezgaro::backend
