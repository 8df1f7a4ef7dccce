/*
 * Runs a scripted HTTPS server on one background thread, which accepts a connection, answers its
 * single request and closes it before taking the next. Replies come from a route table that is
 * either set directly or fetched from a callback at each request. The table, the callback and the
 * request record are shared with the caller's threads under one mutex, while the network writes
 * happen outside it. Construction binds and listens before the thread starts; destruction stops
 * the accept loop and joins.
 */
#include "lib/updater/tests/fake_feed.hpp"

#include "common/file.hpp"
#include "common/json.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/json/object.hpp>

#include <fstream>
#include <istream>
#include <mutex>
#include <thread>

namespace tezgaro::lib::updater::testing {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

std::expected<FeedRoutes, std::string> read_scenario(std::string_view json, const std::filesystem::path& folder) {
    auto parsed = common::json::parse(json);
    if (!parsed || !parsed->is_object()) return std::unexpected(std::string("scenario is not a JSON object"));
    const auto* routes = parsed->get_object().if_contains("routes");
    if (routes == nullptr || !routes->is_object()) return std::unexpected(std::string("scenario has no routes"));
    FeedRoutes out;
    for (const auto& [path, spec] : routes->get_object()) {
        if (!spec.is_object()) return std::unexpected("route " + std::string(path) + " is not an object");
        const auto& o = spec.get_object();
        FeedReply reply;
        // A missing or non-integer status leaves the default 200; headers and bodies of the wrong
        // type are likewise passed over instead of failing the scenario.
        if (const auto* s = o.if_contains("status"); s && s->is_int64()) reply.status = static_cast<uint16_t>(s->get_int64());
        if (const auto* h = o.if_contains("headers"); h && h->is_object()) {
            for (const auto& [name, value] : h->get_object()) {
                if (value.is_string()) reply.headers.emplace_back(std::string(name), std::string(value.get_string()));
            }
        }
        if (const auto* b = o.if_contains("body"); b && b->is_string()) reply.body = std::string(b->get_string());
        if (const auto* f = o.if_contains("bodyFile"); f && f->is_string()) {
            const std::filesystem::path file(std::string(f->get_string()));
            auto bytes = common::read_file(file.is_absolute() ? file : folder / file);
            if (!bytes) return std::unexpected("bodyFile of " + std::string(path) + ": " + bytes.error().text());
            // Replaces an inline "body" when a route has both.
            reply.body = std::move(*bytes);
        }
        out.emplace(std::string(path), std::move(reply));
    }
    return out;
}

// The thread's lambda holds a shared_ptr to this, so the state lives as long as the loop does.
// `io` is declared before `acceptor`, which is built on it.
struct FakeFeed::Impl {
    asio::io_context io;
    asio::ssl::context tls{asio::ssl::context::tls_server};
    tcp::acceptor acceptor{io};
    std::thread thread;
    // Guards `routes`, `source` and `requests`.
    mutable std::mutex m;
    FeedRoutes routes;
    std::function<FeedRoutes()> source;
    std::vector<std::string> requests;
    std::optional<std::filesystem::path> log;

    void serve(tcp::socket socket) {
        try {
            asio::ssl::stream<tcp::socket> stream(std::move(socket), tls);
            stream.handshake(asio::ssl::stream_base::server);
            asio::streambuf head;
            asio::read_until(stream, head, "\r\n\r\n");
            std::istream lines(&head);
            std::string method, target;
            // "GET /feed?x=1 HTTP/1.1" gives "GET" and "/feed?x=1"; the query stays in the target,
            // so a route's path must include it to match.
            lines >> method >> target;
            FeedReply reply{.status = 404, .headers = {}, .body = "not found"};
            {
                std::lock_guard lock(m);
                // Recorded and logged before the reply is written, so a client that has its answer
                // can already find its request in both.
                requests.push_back(method + " " + target);
                if (log) {
                    boost::json::object line{{"method", method}, {"target", target}};
                    std::ofstream(*log, std::ios::app) << common::json::to_string(line) << '\n';
                }
                // Runs with `m` held: the callback must not call requests(), set_routes() or
                // set_route_source() on this feed, or it deadlocks. Its result overwrites what
                // set_routes() stored.
                if (source) routes = source();
                if (auto found = routes.find(target); found != routes.end()) reply = found->second;
            }
            // A scenario written before the port was known names the feed's own origin so.
            const std::string origin = "https://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port());
            // Done before Content-Length is computed, since the origin is longer than the 10
            // characters of the placeholder. The search can resume at `at` because the origin
            // contains no placeholder.
            for (size_t at = reply.body.find("{{origin}}"); at != std::string::npos; at = reply.body.find("{{origin}}", at)) {
                reply.body.replace(at, 10, origin);
            }
            std::string text = "HTTP/1.1 " + std::to_string(reply.status) + " Scripted\r\nConnection: close\r\n" +
                "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
            for (const auto& [name, value] : reply.headers) text += name + ": " + value + "\r\n";
            text += "\r\n";
            asio::write(stream, asio::buffer(text));
            // HEAD gets the headers, with the length the body would have, and no body.
            if (method != "HEAD") {
                // Sent in pieces, so a client may drop the connection partway: 150000 bytes go as
                // 65536, 65536 and 18928.
                for (size_t at = 0; at < reply.body.size(); at += 65536) {
                    asio::write(stream, asio::buffer(reply.body.data() + at, std::min<size_t>(65536, reply.body.size() - at)));
                }
            }
            boost::system::error_code ignored;
            // Sends TLS's closing notice; the client may be gone by now, so an error here doesn't
            // matter.
            stream.shutdown(ignored);
        } catch (const std::exception&) {
            // A client that went away mid-reply (a refused body, say) ends only its own connection.
        }
    }

    void accept_loop() {
        for (;;) {
            boost::system::error_code error;
            tcp::socket socket(io);
            acceptor.accept(socket, error);
            // The destructor's shutdown surfaces here as an error and ends the thread.
            if (error) return;
            serve(std::move(socket));
        }
    }
};

FakeFeed::FakeFeed(const std::filesystem::path& cert, const std::filesystem::path& key, FeedRoutes routes,
                   std::optional<std::filesystem::path> log, uint16_t port)
    : impl_(std::make_shared<Impl>()) {
    impl_->tls.use_certificate_chain_file(cert.native());
    impl_->tls.use_private_key_file(key.native(), asio::ssl::context::pem);
    impl_->routes = std::move(routes);
    impl_->log = std::move(log);
    // Port 0 lets the system choose a free one; port() then reports the port actually bound.
    const tcp::endpoint endpoint(asio::ip::make_address("127.0.0.1"), port);
    impl_->acceptor.open(endpoint.protocol());
    impl_->acceptor.set_option(tcp::acceptor::reuse_address(true));
    impl_->acceptor.bind(endpoint);
    // Listening before the thread exists means clients can connect as soon as the constructor
    // returns.
    impl_->acceptor.listen();
    impl_->thread = std::thread([impl = impl_] { impl->accept_loop(); });
}

FakeFeed::~FakeFeed() {
    boost::system::error_code ignored;
    // Cancelling doesn't wake a thread blocked in a synchronous accept; shutting down the
    // listening socket does. Without it the join would wait forever. A connection being served is
    // finished first.
    impl_->acceptor.cancel(ignored);
    ::shutdown(impl_->acceptor.native_handle(), SHUT_RDWR);
    impl_->thread.join();
}

uint16_t FakeFeed::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string FakeFeed::url(std::string_view path) const {
    return "https://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// Returns a copy taken under the lock, so the caller can walk it while new requests arrive.
std::vector<std::string> FakeFeed::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

void FakeFeed::set_routes(FeedRoutes routes) {
    std::lock_guard lock(impl_->m);
    impl_->routes = std::move(routes);
}

// An empty function switches back to the stored table, which then holds whatever the last callback
// returned.
void FakeFeed::set_route_source(std::function<FeedRoutes()> source) {
    std::lock_guard lock(impl_->m);
    impl_->source = std::move(source);
}

}  // namespace tezgaro::lib::updater::testing
