#include "http/http1_session.hpp"

#include "dorvikdb/server/errors.hpp"
#include "dorvikdb/server/peer_endpoint.hpp"
#include "http/admission.hpp"
#include "http/as_values.hpp"
#include "http/reply_head.hpp"
#include "http/safe_call.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/http/buffer_body.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <utility>
#include <variant>

namespace dorvikdb::server {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = asio::ip::tcp;
using namespace asio::experimental::awaitable_operators;

namespace {

// The most a body read asks the socket for at once. Without room made first the buffer grows by a few hundred
// bytes a read, and a 50 KB body takes a hundred reads, each a wakeup and a timer reset.
constexpr std::size_t BODY_READ_SIZE = 64 * 1024;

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

// A client that went away or fell silent gets no answer; anything else the parser refused gets one.
bool client_left(const boost::system::error_code& ec) {
    return ec == http::error::end_of_stream || ec == beast::error::timeout || ec == asio::error::operation_aborted ||
        ec == asio::error::connection_reset || ec == asio::error::eof;
}

template <class Body>
void copy_headers(const Reply& reply, http::response<Body>& res) {
    for (const auto& [name, value] : reply.headers.fields()) res.insert(name, value);
    if (auto phrase = reason_phrase(reply.status); !phrase.empty()) res.reason(phrase);
}

enum class Readable { Nothing, Bytes, Gone };

// What a wait for reading found. The reactor may report a socket readable on speculation, with nothing there:
// only a look at the socket tells a client that left (end of file, a reset) from one that sent more.
Readable look(tcp::socket& socket) {
    char byte;
    const auto n = ::recv(socket.native_handle(), &byte, 1, MSG_PEEK | MSG_DONTWAIT);
    if (n > 0) return Readable::Bytes;
    if (n == 0) return Readable::Gone;
    return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? Readable::Nothing : Readable::Gone;
}

// Waits until the socket has something: bytes, or its end. A failed wait (the socket closed) is an end.
asio::awaitable<std::pair<boost::system::error_code, Readable>> wait_readable(tcp::socket& socket) {
    while (true) {
        auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, as_values);
        if (ec) co_return std::pair{ec, Readable::Gone};
        if (const Readable found = look(socket); found != Readable::Nothing) co_return std::pair{ec, found};
    }
}

// Ends when the client closes its end or the server closes the socket; bytes of a next request leave it waiting
// until it is cancelled. Raced against the handler, so that a client that leaves cancels what it asked for.
asio::awaitable<void> until_client_leaves(tcp::socket& socket) {
    auto [ec, found] = co_await wait_readable(socket);
    if (found == Readable::Gone) co_return;
    asio::steady_timer forever(socket.get_executor(), asio::steady_timer::time_point::max());
    co_await forever.async_wait(as_values);
}

struct StreamWatch {
    bool done = false;         // the reply is over: a wake-up after that means nothing
    bool client_left = false;  // the client closed its end while the reply was streaming
};

// A feed may wait long between pieces; a client that closes its end meanwhile must end it at once, not at the
// next write. Runs on the session's strand, beside the streaming loop.
asio::awaitable<void> watch_client(std::shared_ptr<beast::tcp_stream> stream, std::shared_ptr<ReplyStream> body,
                                   std::shared_ptr<StreamWatch> watch) {
    auto [ec, found] = co_await wait_readable(stream->socket());
    if (watch->done) co_return;
    // Cancelled with the socket still open: the feed ended and its writer stopped the watch. A socket closed
    // under the wait is the server stopping, which must end the feed now rather than at its timeout.
    if (ec == asio::error::operation_aborted && stream->socket().is_open()) co_return;
    if (found == Readable::Bytes) co_return;  // bytes of a next request leave the feed alone
    watch->client_left = true;
    body->client_gone();
}

class Http1Session {
public:
    Http1Session(std::shared_ptr<beast::tcp_stream> stream, beast::flat_buffer buffer, const App& app,
                 const SessionOptions& options, std::optional<tcp::endpoint> peer, ConnectionPlace& place)
        : stream_(std::move(stream)),
          buffer_(std::move(buffer)),
          app_(app),
          options_(options),
          peer_(std::move(peer)),
          place_(place) {}

    asio::awaitable<void> run();

private:
    // One request and its reply; false when the connection cannot carry another.
    asio::awaitable<bool> exchange();
    // The handler's reply, or none when the client left while it ran.
    asio::awaitable<std::optional<Reply>> serve_while_connected(Request& request, Context& context);
    asio::awaitable<bool> write_reply(const Reply& reply, unsigned version, bool head, bool keep_alive);
    asio::awaitable<bool> write_stream(const Reply& reply, unsigned version, bool head, bool keep_alive);
    asio::awaitable<bool> write_pieces(http::response_serializer<http::buffer_body>& serializer,
                                       http::response<http::buffer_body>& res, ReplyStream& body);
    asio::awaitable<bool> write_progressing(http::response_serializer<http::buffer_body>& serializer);

    std::shared_ptr<beast::tcp_stream> stream_;
    beast::flat_buffer buffer_;
    const App& app_;
    const SessionOptions& options_;
    std::optional<tcp::endpoint> peer_;
    ConnectionPlace& place_;
};

asio::awaitable<void> Http1Session::run() {
    while (co_await exchange()) stream_->expires_after(head_deadline(options_));
    beast::error_code ignored;
    stream_->socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_->close();
}

asio::awaitable<bool> Http1Session::exchange() {
    http::request_parser<http::string_body> parser;
    parser.header_limit(static_cast<std::uint32_t>(options_.header_limit));
    // The route's limit is set once the header is known; until then the parser must not judge the length.
    parser.body_limit(boost::none);
    if (place_.watched()) place_.awaiting_head(buffer_.size() == 0 && nothing_unread(stream_->socket()));
    auto [ec, read] = co_await http::async_read_header(*stream_, buffer_, parser, as_values);
    place_.head_read();
    if (ec) {
        if (!client_left(ec)) {
            const uint16_t status = ec == http::error::header_limit ? 431 : 400;
            co_await write_reply(refused_request_reply(status), 11, refused_head(parser, buffer_), false);
        }
        co_return false;
    }
    Request request = to_request(parser);
    Context context = app_.begin(request);
    if (peer_) context.peer = peer_address(*peer_);
    const bool head = request.method == "HEAD";
    const unsigned version = parser.get().version();
    bool keep_alive = parser.get().keep_alive();

    if (auto refused = co_await check_head_safely(app_, request, context)) {
        // The body, if any, stays unread: the connection cannot carry another request after it.
        keep_alive = keep_alive && parser.is_done();
        co_return co_await write_reply(*refused, version, head, keep_alive) && keep_alive;
    }
    if (context.key_shown) place_.key_shown();

    const auto length = parser.content_length();
    bool too_large = length && *length > context.body_limit;
    if (!too_large && !parser.is_done()) {
        if (auto expect = request.headers.get("expect"); expect && iequals(*expect, "100-continue")) {
            http::response<http::empty_body> go_on{http::status::continue_, version};
            stream_->expires_after(options_.transfer_timeout);
            auto [wec, wn] = co_await http::async_write(*stream_, go_on, as_values);
            if (wec) co_return false;
        }
        parser.body_limit(context.body_limit);
        buffer_.reserve(std::min<std::size_t>(length.value_or(BODY_READ_SIZE), BODY_READ_SIZE));
        stream_->expires_after(options_.transfer_timeout);
        auto [bec, bn] = co_await http::async_read(*stream_, buffer_, parser, as_values);
        if (bec == http::error::body_limit) {
            too_large = true;
        } else if (bec) {
            if (!client_left(bec) && bec != http::error::partial_message) {
                co_await write_reply(refused_request_reply(400), version, head, false);
            }
            co_return false;
        }
    }
    if (too_large) {
        // The rest of the body is never read, so the connection cannot carry another request.
        context.body_too_large = true;
        keep_alive = false;
    } else {
        request.body = std::move(parser.get().body());
    }

    auto reply = co_await serve_while_connected(request, context);
    if (!reply) co_return false;
    const bool written = reply->stream ? co_await write_stream(*reply, version, head, keep_alive)
                                       : co_await write_reply(*reply, version, head, keep_alive);
    co_return written&& keep_alive;
}

asio::awaitable<std::optional<Reply>> Http1Session::serve_while_connected(Request& request, Context& context) {
    std::variant<Reply, std::monostate> outcome =
        co_await (serve_safely(app_, request, context) || until_client_leaves(stream_->socket()));
    if (outcome.index() != 0) co_return std::nullopt;
    co_return std::move(std::get<0>(outcome));
}

asio::awaitable<bool> Http1Session::write_reply(const Reply& reply, unsigned version, bool head, bool keep_alive) {
    const ReplyFraming framing{.version = version, .keep_alive = keep_alive, .head = head};
    const std::string reply_text = reply_head(reply, framing);
    // Head and body in one gathered write: one system call for most replies, and the body is not copied.
    std::array<asio::const_buffer, 2> pieces{asio::buffer(reply_text), asio::const_buffer()};
    if (sends_body(reply, framing)) pieces[1] = asio::buffer(reply.body_bytes());
    stream_->expires_after(options_.transfer_timeout);
    auto [ec, n] = co_await asio::async_write(*stream_, pieces, as_values);
    co_return !ec;
}

asio::awaitable<bool> Http1Session::write_stream(const Reply& reply, unsigned version, bool head, bool keep_alive) {
    http::response<http::buffer_body> res{static_cast<http::status>(reply.status), version};
    copy_headers(reply, res);
    res.keep_alive(keep_alive);
    res.chunked(true);
    res.body().data = nullptr;
    res.body().more = true;
    http::response_serializer<http::buffer_body> serializer{res};
    stream_->expires_after(options_.transfer_timeout);
    auto [hec, hn] = co_await http::async_write_header(*stream_, serializer, as_values);
    if (hec) co_return false;
    if (head) {
        // The header of the stream a GET would get, and none of its body: the producer ends here.
        reply.stream->client_gone();
        co_return true;
    }
    auto watch = std::make_shared<StreamWatch>();
    asio::co_spawn(stream_->get_executor(), watch_client(stream_, reply.stream, watch), asio::detached);
    const bool sent = co_await write_pieces(serializer, res, *reply.stream);
    watch->done = true;
    boost::system::error_code ignored;
    stream_->socket().cancel(ignored);
    co_return sent && !watch->client_left;
}

asio::awaitable<bool> Http1Session::write_pieces(http::response_serializer<http::buffer_body>& serializer,
                                                 http::response<http::buffer_body>& res, ReplyStream& body) {
    while (true) {
        std::optional<std::string> piece = co_await body.next();
        if (!piece) break;
        if (piece->empty()) continue;  // an empty chunk would end the body
        res.body().data = piece->data();
        res.body().size = piece->size();
        res.body().more = true;
        if (!co_await write_progressing(serializer)) co_return false;  // the client went away or stopped reading
    }
    res.body().data = nullptr;
    res.body().more = false;
    co_return co_await write_progressing(serializer);
}

// A feed may run for hours, so no time bounds it as a whole; a reader that takes none of its bytes for the idle
// time has stopped reading, and would hold the reply (and what its producer holds) for as long as it stalls.
asio::awaitable<bool> Http1Session::write_progressing(http::response_serializer<http::buffer_body>& serializer) {
    while (!serializer.is_done()) {
        stream_->expires_after(options_.idle_timeout);
        auto [ec, n] = co_await http::async_write_some(*stream_, serializer, as_values);
        if (ec == http::error::need_buffer) break;  // the piece is written
        if (ec) co_return false;
    }
    co_return true;
}

}  // namespace

asio::awaitable<void> serve_http1(std::shared_ptr<beast::tcp_stream> stream, beast::flat_buffer buffer, const App& app,
                                  const SessionOptions& options, std::optional<tcp::endpoint> peer,
                                  ConnectionPlace& place) {
    Http1Session session(std::move(stream), std::move(buffer), app, options, std::move(peer), place);
    co_await session.run();
}

}  // namespace dorvikdb::server
