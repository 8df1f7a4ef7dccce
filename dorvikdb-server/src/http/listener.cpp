// Accepts connections, keeps their number under the cap, and hands each to the session of its protocol. The
// sockets it opens are known here, so that stop() can close them.
#include "dorvikdb/server/server.hpp"

#include "http/admission.hpp"
#include "http/as_values.hpp"
#include "http/http1_session.hpp"
#include "http/http2_session.hpp"

#include <common/log.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fcntl.h>

#include <list>
#include <mutex>
#include <string_view>

namespace dorvikdb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;

namespace {

// A program the process starts later must not inherit the port or a client's connection: it would keep them
// open after the server stops.
void keep_from_children(int descriptor) {
    const int flags = ::fcntl(descriptor, F_GETFD);
    if (flags >= 0) ::fcntl(descriptor, F_SETFD, flags | FD_CLOEXEC);
}

// A failing accept (out of descriptors, above all) fails at once for as long as its cause lasts: without a
// pause the loop spins a core until some connection closes.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(50);

// What a client speaking HTTP/2 with prior knowledge sends before anything else.
constexpr std::string_view HTTP2_PREFACE = "PRI * HTTP/2.0\r\n\r\nSM\r\n\r\n";

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

// A socket reset before its first read has no remote end any more.
std::optional<tcp::endpoint> remote_of(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    return remote;
}

std::string_view unread_text(const beast::flat_buffer& buffer) {
    const auto data = buffer.cdata();
    return {static_cast<const char*>(data.data()), data.size()};
}

enum class Opening { Http1, Http2, Gone };

// Reads until the first bytes either are the HTTP/2 preface or cannot be; they stay in `buffer` for the session.
// A client that leaves (or falls silent) before that ends here: nothing would read its socket again.
asio::awaitable<Opening> read_opening(beast::tcp_stream& stream, beast::flat_buffer& buffer) {
    while (buffer.size() < HTTP2_PREFACE.size()) {
        if (!HTTP2_PREFACE.starts_with(unread_text(buffer))) co_return Opening::Http1;
        auto [ec, n] = co_await stream.async_read_some(buffer.prepare(HTTP2_PREFACE.size() - buffer.size()), as_values);
        if (ec) co_return Opening::Gone;
        buffer.commit(n);
    }
    co_return unread_text(buffer).starts_with(HTTP2_PREFACE) ? Opening::Http2 : Opening::Http1;
}

void log_session_exception(std::exception_ptr e) {
    if (!e) return;
    try {
        std::rethrow_exception(e);
    } catch (const std::exception& ex) {
        common::log_error("server", "session ended by an exception: {}", ex.what());
    }
}

}  // namespace

// Calls what `stop` was given as the very last step of the server's end, after every other member is gone.
struct EndedSignal {
    std::function<void()> ended;  // set by stop() before the server can end
    ~EndedSignal() {
        if (ended) ended();
    }
};

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::any_io_executor executor, const App& app, SessionOptions options)
        : executor(std::move(executor)),
          app(app),
          options(std::move(options)),
          acceptor(asio::make_strand(this->executor)) {}

    EndedSignal ended_signal;  // first: destroyed last
    asio::any_io_executor executor;
    const App& app;
    const SessionOptions options;
    tcp::acceptor acceptor;

    std::shared_ptr<Admission> admission = std::make_shared<Admission>(options, acceptor.get_executor());

    // Open connections, so that stop() can close them; guarded by m.
    std::mutex m;
    std::list<std::weak_ptr<beast::tcp_stream>> streams;
    bool stopped = false;

    std::size_t next_executor = 0;  // touched by the accept loop only

    asio::any_io_executor next_session_executor() {
        if (options.session_executors.empty()) return asio::make_strand(executor);
        next_executor = (next_executor + 1) % options.session_executors.size();
        return options.session_executors[next_executor];
    }

    // False once the server stopped: the connection is not served.
    bool track(const std::shared_ptr<beast::tcp_stream>& stream) {
        std::lock_guard lock(m);
        if (stopped) return false;
        std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
        streams.push_back(stream);
        return true;
    }

    asio::awaitable<void> accept_loop();
    Admission::Arrival arrival(std::shared_ptr<beast::tcp_stream> stream, const std::optional<tcp::endpoint>& remote);
    asio::awaitable<void> connection(std::shared_ptr<beast::tcp_stream> stream, ConnectionPlace place);
};

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    auto self = shared_from_this();
    bool short_of_descriptors = false;  // said once per shortage, not once per failed accept
    bool failing = false;               // likewise for other failures
    while (true) {
        auto [ec, socket] = co_await acceptor.async_accept(next_session_executor(), as_values);
        if (ec) {
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) co_return;
            if (out_of_descriptors(ec)) {
                if (!short_of_descriptors) {
                    common::log_error("server", "cannot accept connections: {}; retrying every {} ms", ec.message(),
                                      ACCEPT_BACKOFF.count());
                }
                short_of_descriptors = true;
            } else if (!failing) {
                common::log_warn("server", "accepting a connection failed: {}", ec.message());
                failing = true;
            }
            asio::steady_timer pause(acceptor.get_executor(), ACCEPT_BACKOFF);
            co_await pause.async_wait(as_values);
            continue;
        }
        keep_from_children(socket.native_handle());
        if (short_of_descriptors) common::log_info("server", "accepting connections again");
        short_of_descriptors = false;
        failing = false;
        socket.set_option(tcp::no_delay(true), ec);
        const auto remote = remote_of(socket);
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        if (!track(stream)) co_return;
        admission->arrive(arrival(std::move(stream), remote));
    }
}

// Every call runs on the connection's own executor: its socket is touched there alone.
Admission::Arrival HttpServer::Impl::arrival(std::shared_ptr<beast::tcp_stream> stream,
                                             const std::optional<tcp::endpoint>& remote) {
    const std::weak_ptr<beast::tcp_stream> weak = stream;
    auto close = [weak] {
        auto stream = weak.lock();
        if (!stream) return;
        asio::post(stream->get_executor(), [stream] {
            boost::system::error_code ignored;
            stream->socket().close(ignored);
        });
    };
    auto watch = [weak](std::function<void()> readable) {
        auto stream = weak.lock();
        if (!stream) return;
        asio::post(stream->get_executor(), [stream, readable = std::move(readable)] {
            stream->socket().async_wait(tcp::socket::wait_read,
                                        [readable](const boost::system::error_code&) { readable(); });
        });
    };
    auto decided = [self = shared_from_this(), stream, close](std::optional<ConnectionPlace> place) {
        if (!place) {
            close();
            return;
        }
        auto executor = stream->get_executor();
        asio::co_spawn(executor, self->connection(stream, std::move(*place)), log_session_exception);
    };
    return Admission::Arrival{.address = remote ? std::optional(remote->address()) : std::nullopt,
                              .decided = std::move(decided),
                              .watch = std::move(watch),
                              .close = std::move(close)};
}

// The place is held for as long as the connection lasts.
asio::awaitable<void> HttpServer::Impl::connection(std::shared_ptr<beast::tcp_stream> stream, ConnectionPlace place) {
    auto self = shared_from_this();
    auto peer = remote_of(stream->socket());
    beast::flat_buffer buffer;
    // From the arrival on, waiting for a place and the look at the first bytes count against the first head's
    // time.
    stream->expires_at(place.arrived() + first_head_deadline(options));
    if (place.watched()) place.awaiting_head(nothing_unread(stream->socket()));
    const Opening opening = options.http2 ? co_await read_opening(*stream, buffer) : Opening::Http1;
    if (opening == Opening::Gone) {
        boost::system::error_code ignored;
        stream->socket().close(ignored);
    } else if (opening == Opening::Http2) {
        co_await serve_http2(std::move(stream), std::move(buffer), app, options, std::move(peer), place);
    } else {
        co_await serve_http1(std::move(stream), std::move(buffer), app, options, std::move(peer), place);
    }
}

std::expected<std::unique_ptr<HttpServer>, std::error_code> HttpServer::start(asio::io_context& io, const App& app,
                                                                              const std::string& host, uint16_t port,
                                                                              SessionOptions options) {
    boost::system::error_code ec;
    const auto address = asio::ip::make_address(host, ec);
    if (ec) return std::unexpected(std::error_code(ec));
    return start(io, app, tcp::endpoint(address, port), std::move(options));
}

std::expected<std::unique_ptr<HttpServer>, std::error_code> HttpServer::start(asio::io_context& io, const App& app,
                                                                              const tcp::endpoint& endpoint,
                                                                              SessionOptions options) {
    return start(io.get_executor(), app, endpoint, std::move(options));
}

std::expected<std::unique_ptr<HttpServer>, std::error_code> HttpServer::start(const asio::any_io_executor& executor,
                                                                              const App& app,
                                                                              const tcp::endpoint& endpoint,
                                                                              SessionOptions options) {
    auto impl = std::make_shared<Impl>(executor, app, std::move(options));
    boost::system::error_code ec;
    // Address reuse lets a restart bind past connections in TIME_WAIT; sharing the port with another listener
    // is never asked for, so a port in use fails the start.
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(std::error_code(ec));
    keep_from_children(impl->acceptor.native_handle());
    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { stop(); }

uint16_t HttpServer::port() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

tcp::endpoint HttpServer::local_endpoint() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec);
}

void HttpServer::stop() { stop(nullptr); }

void HttpServer::stop(std::function<void()> ended) {
    std::list<std::weak_ptr<beast::tcp_stream>> open;
    {
        std::lock_guard lock(impl_->m);
        if (!impl_->ended_signal.ended) impl_->ended_signal.ended = std::move(ended);
        if (impl_->stopped) return;
        impl_->stopped = true;
        open.swap(impl_->streams);
    }
    impl_->admission->stop();
    asio::post(impl_->acceptor.get_executor(), [impl = impl_] {
        boost::system::error_code ignored;
        impl->acceptor.close(ignored);
    });
    for (auto& weak : open) {
        if (auto stream = weak.lock()) {
            asio::post(stream->get_executor(), [stream] { stream->socket().close(); });
        }
    }
}

}  // namespace dorvikdb::server
