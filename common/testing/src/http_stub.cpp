/*
 * Serves scripted HTTP replies on a loopback port and records what clients send. The constructor
 * starts accept_loop on an io_context run by one thread; accept_loop starts a session for each
 * connection, and session reads requests in turn, gets a reply from answer and writes it through
 * Beast or, for unusual framings, through write_raw. The test's own thread reads the records and
 * waits on them under the mutex `m`, woken through `changed`.
 */
#include "common/testing/http_stub.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>

#include <boost/asio/write.hpp>

#include <charconv>
#include <thread>

namespace common::testing {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;

struct StubServer::Impl {
    // Port 0 lets the kernel choose. The acceptor is bound and listening once this returns, so
    // port() is valid and clients can connect before the thread runs.
    explicit Impl(Handler h)
        : handler(std::move(h)), acceptor(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}

    asio::awaitable<void> accept_loop();
    asio::awaitable<void> session(tcp::socket socket);
    StubReply answer(StubRequest request);
    void closed();

    Handler handler;
    // Declared before the acceptor, which is built from it and must be destroyed first.
    asio::io_context io;
    tcp::acceptor acceptor;
    std::jthread thread;

    mutable std::mutex m;  // guards the four fields below and serialises the handler
    mutable std::condition_variable changed;
    std::vector<StubRequest> requests;
    size_t accepted = 0;
    size_t disconnected = 0;
};

// The handler runs with `m` held, so it must not call back into requests(), lines(), connections()
// or the waits, which would deadlock. The request is recorded after the handler has returned, so a
// test woken by wait_for_requests knows the handler is done, though the reply may not have been
// sent yet.
StubReply StubServer::Impl::answer(StubRequest request) {
    std::lock_guard lock(m);
    StubReply reply = handler(request);
    requests.push_back(std::move(request));
    changed.notify_all();
    return reply;
}

void StubServer::Impl::closed() {
    std::lock_guard lock(m);
    ++disconnected;
    changed.notify_all();
}

asio::awaitable<void> StubServer::Impl::accept_loop() {
    for (;;) {
        auto [ec, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (ec) co_return;
        {
            // Counted before the session starts, so a connection is already in connections() when
            // its first request is recorded.
            std::lock_guard lock(m);
            ++accepted;
        }
        asio::co_spawn(io, session(std::move(socket)), asio::detached);
    }
}

namespace {

std::string fmt_hex(size_t value) {
    char digits[17];
    // to_chars writes no terminator, so the string is built from the range; 16 digits hold any
    // 64-bit size.
    const auto [end, ec] = std::to_chars(digits, digits + sizeof digits, value, 16);
    return std::string(digits, end);
}

std::string raw_head(const StubReply& reply, bool keep_alive) {
    std::string head = "HTTP/1.1 " + std::to_string(reply.status) + " " +
        std::string(bhttp::obsolete_reason(static_cast<bhttp::status>(reply.status))) + "\r\n";
    for (const auto& header : reply.headers) head += header.name + ": " + header.value + "\r\n";
    // A declared length wins over chunks when a reply has both, here and in write_raw.
    if (reply.declared_length) {
        head += "Content-Length: " + std::to_string(*reply.declared_length) + "\r\n";
    } else {
        head += "Transfer-Encoding: chunked\r\n";
    }
    head += keep_alive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    return head;
}

// Writes the reply by hand, for the framings Beast would correct; false when the connection must close.
asio::awaitable<bool> write_raw(tcp::socket& socket, const StubReply& reply, bool keep_alive) {
    // `bytes` is taken by value so that it lives in the coroutine's frame until the write
    // completes; the asio buffer only points at it.
    const auto send = [&](std::string bytes) -> asio::awaitable<bool> {
        auto [ec, n] = co_await asio::async_write(socket, asio::buffer(bytes), asio::as_tuple(asio::use_awaitable));
        co_return !ec;
    };
    if (!co_await send(raw_head(reply, keep_alive))) co_return false;
    if (reply.declared_length) {
        if (!co_await send(reply.body)) co_return false;
        // The connection is reusable only if the body fills the declared length exactly. With 10
        // declared and 4 sent, the client would wait for 6 more bytes until the close; bytes
        // beyond the length would be taken for the next reply.
        co_return keep_alive&& reply.body.size() == *reply.declared_length;
    }
    for (const auto& chunk : reply.chunks) {
        if (chunk.empty()) continue;  // an empty chunk would end the body
        // "hello" goes out as 5, a line break, the text and another line break, in a single write.
        if (!co_await send(fmt_hex(chunk.size()) + "\r\n" + chunk + "\r\n")) co_return false;
    }
    co_return co_await send("0\r\n\r\n") && keep_alive;
}

}  // namespace

asio::awaitable<void> StubServer::Impl::session(tcp::socket socket) {
    // Kept across requests, since a read can take in the start of the next one, which the
    // following pass then needs.
    beast::flat_buffer buffer;
    for (;;) {
        bhttp::request<bhttp::string_body> in;
        auto [read_ec, read_bytes] =
            co_await bhttp::async_read(socket, buffer, in, asio::as_tuple(asio::use_awaitable));
        // A client that closes between requests ends up here as well as one whose request cannot
        // be parsed.
        if (read_ec) break;
        StubRequest request;
        request.method = std::string(in.method_string());
        request.target = std::string(in.target());
        for (const auto& field : in) {
            request.headers.push_back({std::string(field.name_string()), std::string(field.value())});
        }
        request.body = std::move(in.body());
        StubReply reply = answer(std::move(request));
        // Reads and drops whatever still comes, because only a read reports that the client has
        // gone.
        if (reply.hang) {
            char byte;
            for (;;) {
                auto [ec, n] =
                    co_await socket.async_read_some(asio::buffer(&byte, 1), asio::as_tuple(asio::use_awaitable));
                if (ec) break;
            }
            break;
        }
        if (reply.declared_length || !reply.chunks.empty()) {
            if (!co_await write_raw(socket, reply, in.keep_alive())) break;
            continue;
        }
        bhttp::response<bhttp::string_body> out(static_cast<bhttp::status>(reply.status), 11);
        // set replaces a field of the same name, so of repeated headers the last remains here,
        // while raw_head sends them all.
        for (const auto& header : reply.headers) out.set(header.name, header.value);
        out.body() = std::move(reply.body);
        out.keep_alive(in.keep_alive());
        // Works out Content-Length from the body, so the body has to be in place first.
        out.prepare_payload();
        auto [write_ec, written] = co_await bhttp::async_write(socket, out, asio::as_tuple(asio::use_awaitable));
        if (write_ec || !in.keep_alive()) break;
    }
    boost::system::error_code ignored;
    // The client may already be gone, so a failure here means nothing.
    socket.shutdown(tcp::socket::shutdown_both, ignored);
    // Every break from the loop leads here, so connections that ended after a reply without
    // keep-alive count too.
    closed();
}

StubServer::StubServer(Handler handler) : impl_(std::make_shared<Impl>(std::move(handler))) {
    // Spawned before the thread starts, as run() returns at once when it has no work.
    asio::co_spawn(impl_->io, impl_->accept_loop(), asio::detached);
    // The thread holds a plain pointer, which stays valid because the destructor joins before
    // impl_ is released.
    impl_->thread = std::jthread([impl = impl_.get()] { impl->io.run(); });
}

// stop() makes run() return even while sessions are suspended, so a hanging reply does not hold up
// the join; a handler in progress is waited for.
StubServer::~StubServer() {
    impl_->io.stop();
    impl_->thread.join();
}

uint16_t StubServer::port() const { return impl_->acceptor.local_endpoint().port(); }

std::string StubServer::url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port()) + std::string(path);
}

// Returns a copy made under the lock, so the caller can go through it while the server keeps
// recording.
std::vector<StubRequest> StubServer::requests() const {
    std::lock_guard lock(impl_->m);
    return impl_->requests;
}

std::vector<std::string> StubServer::lines() const {
    std::vector<std::string> out;
    for (const auto& request : requests()) out.push_back(request.method + " " + request.target);
    return out;
}

size_t StubServer::connections() const {
    std::lock_guard lock(impl_->m);
    return impl_->accepted;
}

// There is no timeout: the call blocks until the total since the start reaches `count`, and
// returns at once if it already has.
void StubServer::wait_for_disconnects(size_t count) const {
    std::unique_lock lock(impl_->m);
    impl_->changed.wait(lock, [&] { return impl_->disconnected >= count; });
}

void StubServer::wait_for_requests(size_t count) const {
    std::unique_lock lock(impl_->m);
    impl_->changed.wait(lock, [&] { return impl_->requests.size() >= count; });
}

}  // namespace common::testing
