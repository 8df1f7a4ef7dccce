#include "dorvikdb/server/server.hpp"

#include "dorvikdb/server/errors.hpp"
#include "http/reply_head.hpp"

#include <common/log.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <algorithm>
#include <array>
#include <chrono>
#include <list>
#include <mutex>

namespace dorvikdb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;

namespace {

constexpr auto as_values = asio::as_tuple(asio::use_awaitable);

// The most a body read asks the socket for at once. Without room made first the buffer grows by a few hundred
// bytes a read, and a 50 KB body takes a hundred reads, each a wakeup and a timer reset.
constexpr std::size_t BODY_READ_SIZE = 64 * 1024;

// Out of descriptors, an accept fails at once for as long as the shortage lasts: without a pause the loop
// spins a core until some connection closes.
constexpr auto ACCEPT_BACKOFF = std::chrono::milliseconds(50);

bool out_of_descriptors(const boost::system::error_code& ec) {
    return ec == boost::system::errc::too_many_files_open || ec == boost::system::errc::too_many_files_open_in_system;
}

Request to_request(http::request_parser<http::string_body>& parser) {
    auto& head = parser.get();
    Request request = Request::make(std::string(head.method_string()), head.target());
    for (const auto& field : head) request.headers.add(std::string(field.name_string()), std::string(field.value()));
    return request;
}

// Whether a request whose head the parser refused is a HEAD: its start line was read, or it still waits unread.
bool refused_head(const http::request_parser<http::string_body>& parser, const beast::flat_buffer& buffer) {
    if (parser.get().method() == http::verb::head) return true;
    const auto unread = buffer.cdata();
    return std::string_view(static_cast<const char*>(unread.data()), unread.size()).starts_with("HEAD ");
}

template <class Body>
void copy_headers(const Reply& reply, http::response<Body>& res) {
    for (const auto& [name, value] : reply.headers.fields()) res.insert(name, value);
    if (auto phrase = reason_phrase(reply.status); !phrase.empty()) res.reason(phrase);
}

// A handler that throws (out of memory, a broken invariant caught as an exception) answers 500 instead of
// ending the connection's coroutine with an exception.
asio::awaitable<Reply> serve_safely(const App& app, Request& request, Context& context) {
    try {
        co_return co_await app.serve(request, context);
    } catch (const std::exception& e) {
        common::log_error("server", "request failed: {}", e.what());
    }
    co_return error_response(ServerError::Unknown);
}

// A socket reset before its first read has no remote end any more.
std::optional<tcp::endpoint> remote_of(const tcp::socket& socket) {
    boost::system::error_code ec;
    auto remote = socket.remote_endpoint(ec);
    if (ec) return std::nullopt;
    return remote;
}

// A head check that throws refuses the request as a handler that throws does.
asio::awaitable<std::optional<Reply>> check_head_safely(const App& app, const Request& head, Context& context) {
    try {
        co_return co_await app.check_head(head, context);
    } catch (const std::exception& e) {
        common::log_error("server", "head check failed: {}", e.what());
    }
    co_return error_response(ServerError::Unknown);
}

}  // namespace

struct HttpServer::Impl : std::enable_shared_from_this<Impl> {
    Impl(asio::io_context& io, const App& app, SessionOptions options)
        : io(io), app(app), options(options), acceptor(asio::make_strand(io)) {}

    asio::io_context& io;
    const App& app;
    SessionOptions options;
    tcp::acceptor acceptor;

    // Open connections, so that stop() can close them; guarded by m.
    std::mutex m;
    std::list<std::weak_ptr<beast::tcp_stream>> streams;
    bool stopped = false;

    std::size_t next_executor = 0;  // touched by the accept loop only

    asio::any_io_executor next_session_executor() {
        if (options.session_executors.empty()) return asio::make_strand(io);
        next_executor = (next_executor + 1) % options.session_executors.size();
        return options.session_executors[next_executor];
    }

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> session(std::shared_ptr<beast::tcp_stream> stream);
    asio::awaitable<bool> write_reply(beast::tcp_stream& stream, const Reply& reply, unsigned version, bool head,
                                      bool keep_alive);
    asio::awaitable<bool> write_stream(std::shared_ptr<beast::tcp_stream> stream, const Reply& reply, unsigned version,
                                       bool head, bool keep_alive);
    asio::awaitable<bool> write_pieces(beast::tcp_stream& stream,
                                       http::response_serializer<http::buffer_body>& serializer,
                                       http::response<http::buffer_body>& res, ReplyStream& body);
};

namespace {

struct StreamWatch {
    bool done = false;         // the reply is over: a wake-up after that means nothing
    bool client_left = false;  // the client closed its end while the reply was streaming
};

// A feed may wait long between pieces; a client that closes its end meanwhile must end it at once, not at the
// next write. Runs on the session's strand, beside the streaming loop.
asio::awaitable<void> watch_client(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<ReplyStream> body,
                                   std::shared_ptr<StreamWatch> watch) {
    auto [ec] = co_await stream->socket().async_wait(tcp::socket::wait_read, as_values);
    if (watch->done) co_return;
    // Cancelled with the socket still open: the feed ended and its writer stopped the watch. A socket closed
    // under the wait is the server stopping, which must end the feed now rather than at its timeout.
    if (ec == asio::error::operation_aborted && stream->socket().is_open()) co_return;
    boost::system::error_code aec;
    // Readable with nothing to read: end of file or a reset. Bytes of a next request leave the feed alone.
    if (!ec && stream->socket().available(aec) > 0 && !aec) co_return;
    watch->client_left = true;
    body->client_gone();
}

}  // namespace

asio::awaitable<void> HttpServer::Impl::accept_loop() {
    auto self = shared_from_this();
    bool short_of_descriptors = false;  // said once per shortage, not once per failed accept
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
                asio::steady_timer pause(acceptor.get_executor(), ACCEPT_BACKOFF);
                co_await pause.async_wait(as_values);
            }
            continue;  // otherwise a connection that failed before it was accepted (a reset)
        }
        if (short_of_descriptors) common::log_info("server", "accepting connections again");
        short_of_descriptors = false;
        socket.set_option(tcp::no_delay(true), ec);
        auto stream = std::make_shared<beast::tcp_stream>(std::move(socket));
        {
            std::lock_guard lock(m);
            if (stopped) co_return;
            std::erase_if(streams, [](const auto& weak) { return weak.expired(); });
            streams.push_back(stream);
        }
        auto executor = stream->get_executor();
        asio::co_spawn(executor, session(std::move(stream)), [](std::exception_ptr e) {
            if (!e) return;
            try {
                std::rethrow_exception(e);
            } catch (const std::exception& ex) {
                common::log_error("server", "session ended by an exception: {}", ex.what());
            }
        });
    }
}

asio::awaitable<void> HttpServer::Impl::session(std::shared_ptr<beast::tcp_stream> stream) {
    auto self = shared_from_this();
    beast::flat_buffer buffer;
    const std::optional<tcp::endpoint> peer = remote_of(stream->socket());
    while (true) {
        http::request_parser<http::string_body> parser;
        parser.header_limit(static_cast<std::uint32_t>(options.header_limit));
        // The route's limit is set once the header is known; until then the parser must not judge the length.
        parser.body_limit(boost::none);
        stream->expires_after(options.idle_timeout);
        auto [ec, read] = co_await http::async_read_header(*stream, buffer, parser, as_values);
        if (ec) {
            // A request the parser refuses gets one answer; a client that went away or fell silent gets none.
            const bool malformed = ec != http::error::end_of_stream && ec != beast::error::timeout &&
                ec != asio::error::operation_aborted && ec != asio::error::connection_reset && ec != asio::error::eof;
            if (malformed) {
                const uint16_t status = ec == http::error::header_limit ? 431 : 400;
                co_await write_reply(*stream, refused_request_reply(status), 11, refused_head(parser, buffer), false);
            }
            break;
        }
        Request request = to_request(parser);
        Context context = app.begin(request);
        context.peer = peer;
        const bool head = request.method == "HEAD";
        const unsigned version = parser.get().version();
        bool keep_alive = parser.get().keep_alive();

        if (auto refused = co_await check_head_safely(app, request, context)) {
            // The body, if any, stays unread: the connection cannot carry another request after it.
            keep_alive = keep_alive && parser.is_done();
            const bool written = co_await write_reply(*stream, *refused, version, head, keep_alive);
            if (!written || !keep_alive) break;
            continue;
        }

        const auto length = parser.content_length();
        bool too_large = length && *length > context.body_limit;
        if (!too_large && !parser.is_done()) {
            if (auto expect = request.headers.get("expect"); expect && iequals(*expect, "100-continue")) {
                http::response<http::empty_body> go_on{http::status::continue_, version};
                stream->expires_after(options.transfer_timeout);
                auto [wec, wn] = co_await http::async_write(*stream, go_on, as_values);
                if (wec) break;
            }
            parser.body_limit(context.body_limit);
            buffer.reserve(std::min<std::size_t>(length.value_or(BODY_READ_SIZE), BODY_READ_SIZE));
            stream->expires_after(options.transfer_timeout);
            auto [bec, bn] = co_await http::async_read(*stream, buffer, parser, as_values);
            if (bec == http::error::body_limit) {
                too_large = true;
            } else if (bec) {
                if (bec != http::error::end_of_stream && bec != beast::error::timeout &&
                    bec != asio::error::operation_aborted && bec != asio::error::eof &&
                    bec != asio::error::connection_reset && bec != http::error::partial_message) {
                    co_await write_reply(*stream, refused_request_reply(400), version, head, false);
                }
                break;
            }
        }
        if (too_large) {
            // The rest of the body is never read, so the connection cannot carry another request.
            context.body_too_large = true;
            keep_alive = false;
        } else {
            request.body = std::move(parser.get().body());
        }

        Reply reply = co_await serve_safely(app, request, context);
        const bool written = reply.stream ? co_await write_stream(stream, reply, version, head, keep_alive)
                                          : co_await write_reply(*stream, reply, version, head, keep_alive);
        if (!written || !keep_alive) break;
    }
    beast::error_code ignored;
    stream->socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream->close();
}

asio::awaitable<bool> HttpServer::Impl::write_reply(beast::tcp_stream& stream, const Reply& reply, unsigned version,
                                                    bool head, bool keep_alive) {
    const ReplyFraming framing{.version = version, .keep_alive = keep_alive, .head = head};
    const std::string reply_text = reply_head(reply, framing);
    // Head and body in one gathered write: one system call for most replies, and the body is not copied.
    std::array<asio::const_buffer, 2> pieces{asio::buffer(reply_text), asio::const_buffer()};
    if (sends_body(reply, framing)) pieces[1] = asio::buffer(reply.body);
    stream.expires_after(options.transfer_timeout);
    auto [ec, n] = co_await asio::async_write(stream, pieces, as_values);
    co_return !ec;
}

asio::awaitable<bool> HttpServer::Impl::write_stream(std::shared_ptr<beast::tcp_stream> stream, const Reply& reply,
                                                     unsigned version, bool head, bool keep_alive) {
    http::response<http::buffer_body> res{static_cast<http::status>(reply.status), version};
    copy_headers(reply, res);
    res.keep_alive(keep_alive);
    res.chunked(true);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> serializer{res};
    stream->expires_after(options.transfer_timeout);
    auto [hec, hn] = co_await http::async_write_header(*stream, serializer, as_values);
    if (hec) co_return false;
    if (head) {
        // The header of the stream a GET would get, and none of its body: the producer ends here.
        reply.stream->client_gone();
        co_return true;
    }
    auto watch = std::make_shared<StreamWatch>();
    asio::co_spawn(stream->get_executor(), watch_client(stream, reply.stream, watch), asio::detached);
    const bool sent = co_await write_pieces(*stream, serializer, res, *reply.stream);
    watch->done = true;
    boost::system::error_code ignored;
    stream->socket().cancel(ignored);
    co_return sent && !watch->client_left;
}

asio::awaitable<bool> HttpServer::Impl::write_pieces(beast::tcp_stream& stream,
                                                     http::response_serializer<http::buffer_body>& serializer,
                                                     http::response<http::buffer_body>& res, ReplyStream& body) {
    while (true) {
        std::optional<std::string> piece = co_await body.next();
        if (!piece) break;
        if (piece->empty()) continue;  // an empty chunk would end the body
        res.body().data = piece->data();
        res.body().size = piece->size();
        res.body().more = true;
        stream.expires_after(options.transfer_timeout);
        auto [ec, n] = co_await http::async_write(stream, serializer, as_values);
        if (ec && ec != http::error::need_buffer) co_return false;  // the client went away
    }
    res.body().data = nullptr;
    res.body().more = false;
    auto [ec, n] = co_await http::async_write(stream, serializer, as_values);
    co_return !ec;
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
    auto impl = std::make_shared<Impl>(io, app, options);
    boost::system::error_code ec;
    // Address reuse lets a restart bind past connections in TIME_WAIT; port sharing with another process is
    // never asked for.
    impl->acceptor.open(endpoint.protocol(), ec);
    if (!ec) impl->acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
    if (!ec) impl->acceptor.bind(endpoint, ec);
    if (!ec) impl->acceptor.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return std::unexpected(std::error_code(ec));
    asio::co_spawn(impl->acceptor.get_executor(), impl->accept_loop(), asio::detached);
    return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

HttpServer::~HttpServer() { stop(); }

uint16_t HttpServer::port() const {
    boost::system::error_code ec;
    return impl_->acceptor.local_endpoint(ec).port();
}

void HttpServer::stop() {
    std::list<std::weak_ptr<beast::tcp_stream>> open;
    {
        std::lock_guard lock(impl_->m);
        if (impl_->stopped) return;
        impl_->stopped = true;
        open.swap(impl_->streams);
    }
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
