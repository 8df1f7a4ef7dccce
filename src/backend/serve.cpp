#include "backend/serve.hpp"

#include "backend/blocking_wait.hpp"
#include "backend/loopback_probe.hpp"
#include "backend/security/peer.hpp"
#include "lan_hub/user_ctx.hpp"

#include <dorvikdb/server/io_threads.hpp>
#include <dorvikdb/server/server.hpp>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <list>
#include <mutex>
#include <thread>

namespace tezgaro::backend {

namespace server = dorvikdb::server;
using boost::asio::ip::tcp;

namespace {

constexpr std::size_t SERVE_LOOPS = 2;

// The threads of stopped serve tasks: each ends once its last connection has; they are joined when another
// task stops, and at the end of the process.
class ServeThreads {
public:
    void add(std::thread thread, std::shared_ptr<std::atomic<bool>> done) {
        std::list<Entry> finished;
        {
            std::lock_guard lock(mutex_);
            entries_.push_back({std::move(thread), std::move(done)});
            for (auto it = entries_.begin(); it != entries_.end();) {
                auto next = std::next(it);
                if (it->done->load()) finished.splice(finished.end(), entries_, it);
                it = next;
            }
        }
        for (auto& entry : finished) entry.thread.join();
    }
    ~ServeThreads() {
        for (auto& entry : entries_) entry.thread.join();
    }

private:
    struct Entry {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::mutex mutex_;
    std::list<Entry> entries_;  // guarded by mutex_
};

ServeThreads& serve_threads() {
    static ServeThreads threads;
    return threads;
}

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

server::SessionOptions hub_session_options(const server::IoThreads& loops) {
    server::SessionOptions options;
    options.session_executors = loops.executors();
    options.header_timeout = HUB_HEADER_TIMEOUT;
    options.max_connections = MAX_HUB_CONNECTIONS;
    options.first_request_timeout = HUB_FIRST_REQUEST_TIMEOUT;
    options.per_address_connections = HUB_CONNECTIONS_PER_ADDRESS;
    options.kept_connections = HUB_KEPT_CONNECTIONS;
    options.trusted_peer = [](const boost::asio::ip::address& address) { return security::is_local_peer(address); };
    options.http2 = true;
    return options;
}

}  // namespace

struct ServeTask::Running {
    server::IoThreads loops{SERVE_LOOPS};
    std::shared_ptr<const HubRouter> router;
    std::unique_ptr<server::HttpServer> http;
    uint16_t port = 0;
    tcp::endpoint bound;
    std::once_flag aborted;
    // The loops' thread and its end; handed to the stopped tasks' threads by the abort.
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done = std::make_shared<std::atomic<bool>>(false);
};

std::expected<std::unique_ptr<ServeTask>, std::string> ServeTask::start(const std::string& bind_host, uint16_t port,
                                                                        const dorvikdb::Database& db,
                                                                        std::shared_ptr<const HubRouter> router,
                                                                        const HubLog& log) {
    if (auto ensured = wait_blocking(ensure_lan_admin_role(db)); !ensured) {
        log(HubLogStream::err, "[DorvikDB Backend] Güvenlik nesnesi yazılamadı: " + ensured.error().message());
    }
    auto running = std::make_shared<Running>();
    running->router = std::move(router);
    std::string error;
    for (const auto& endpoint : resolve(bind_host, port, error)) {
        auto listening = server::HttpServer::start(running->loops.primary(), running->router->app(), endpoint,
                                                   hub_session_options(running->loops));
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
    server::warm_up_selector_index(*running->router->documents, running->loops.primary().get_executor());

    running->thread = std::thread([running, done = running->done] {
        running->loops.run();
        // Every connection has ended: what they shared goes now, the store's last holders with it.
        running->http.reset();
        running->router.reset();
        done->store(true);
    });
    return std::unique_ptr<ServeTask>(new ServeTask(std::move(running)));
}

ServeTask::~ServeTask() { abort(); }

uint16_t ServeTask::port() const { return running_->port; }

tcp::endpoint ServeTask::probe_endpoint() const { return probe_endpoint_of(running_->bound); }

void ServeTask::abort() {
    std::call_once(running_->aborted, [this] {
        running_->http->stop();
        // The listener closes on the first loop; two turns of that loop later it is closed. Only then are the
        // loops let go, so a connection it accepted last is never handed to a loop that has already ended, and
        // only then does the abort return, so a process the caller starts next never inherits the listener.
        Running* running = running_.get();
        std::promise<void> closed;
        auto listener_closed = closed.get_future();
        boost::asio::post(running->loops.primary(), [running, &closed] {
            boost::asio::post(running->loops.primary(), [running, &closed] {
                running->loops.release();
                closed.set_value();
            });
        });
        listener_closed.wait();
        serve_threads().add(std::move(running_->thread), running_->done);
    });
}

}  // namespace tezgaro::backend
