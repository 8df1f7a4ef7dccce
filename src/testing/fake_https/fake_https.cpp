// tzg-fake-https: a scripted HTTPS server on 127.0.0.1 standing in for the outside services in tests.
//
//   tzg-fake-https --cert PEM --key PEM --script JSON --log FILE
//
// Listens on a free port and prints it as the first line of its output. The script is a JSON array of replies,
// each {"method","path","status","headers":{name:value},"body","delayMs"} ("bodyBase64" in place of "body" for
// bytes that are not UTF-8), matched by method and by the path of
// the request target (its query left aside); an unmatched request gets a 404. Every request is appended to the
// log as one JSON line {"method","target","headers":[[name,value]...],"body"} before it is answered, so a test
// that has its reply can read the request. Runs until it is killed.
#include "common/base64.hpp"
#include "common/json.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <boost/json.hpp>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;

// One scripted answer with the method and path that select it. The defaults make an entry without
// a status a 200 sent without delay.
struct Reply {
    std::string method;
    std::string path;
    unsigned status = 200;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    std::chrono::milliseconds delay{0};
};

struct Options {
    std::string cert, key, script, log;
};

// Reads the arguments as flag and value pairs, writing through a table from each flag to its
// field. An unknown flag gives nullopt, and a flag given twice keeps its last value.
std::optional<Options> parse_options(int argc, char** argv) {
    Options options;
    const std::map<std::string, std::string*> slots = {
        {"--cert", &options.cert}, {"--key", &options.key}, {"--script", &options.script}, {"--log", &options.log}};
    for (int i = 1; i + 1 < argc; i += 2) {
        const auto slot = slots.find(argv[i]);
        if (slot == slots.end()) return std::nullopt;
        *slot->second = argv[i + 1];
    }
    // The program's name plus whole pairs makes argc odd. With "--cert a --key", argc is 4: the
    // loop stores the first pair, stops at i = 3, and the even count refuses the lone flag.
    if (argc % 2 == 0 || options.cert.empty() || options.key.empty() || options.script.empty() || options.log.empty()) {
        return std::nullopt;
    }
    return options;
}

// Gives the fallback both for an absent member and for one that isn't a string.
std::string text_of(const boost::json::object& object, std::string_view name, std::string fallback = {}) {
    const auto* value = object.if_contains(name);
    return value != nullptr && value->is_string() ? std::string(value->as_string()) : fallback;
}

// Turns the script into replies in file order, which reply_for relies on. One entry that isn't an
// object refuses the whole script, while a member of the wrong type just leaves its default.
std::optional<std::vector<Reply>> read_script(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    auto parsed = common::json::parse(text.str());
    if (!parsed || !parsed->is_array()) return std::nullopt;
    std::vector<Reply> replies;
    for (const auto& entry : parsed->as_array()) {
        if (!entry.is_object()) return std::nullopt;
        const auto& object = entry.as_object();
        Reply reply{.method = text_of(object, "method", "GET"), .path = text_of(object, "path", "/")};
        if (const auto* status = object.if_contains("status"); status != nullptr && status->is_int64()) {
            reply.status = static_cast<unsigned>(status->as_int64());
        }
        if (const auto* delay = object.if_contains("delayMs"); delay != nullptr && delay->is_int64()) {
            reply.delay = std::chrono::milliseconds(delay->as_int64());
        }
        // The JSON content type is added only when "headers" is absent or not an object; an empty
        // object therefore sends no Content-Type at all.
        if (const auto* headers = object.if_contains("headers"); headers != nullptr && headers->is_object()) {
            for (const auto& [name, value] : headers->as_object()) {
                if (value.is_string()) reply.headers.emplace_back(std::string(name), std::string(value.as_string()));
            }
        } else {
            reply.headers.emplace_back("Content-Type", "application/json");
        }
        reply.body = text_of(object, "body");
        // Read after "body", so "bodyBase64" wins when an entry has both. Text that can't be
        // decoded refuses the script instead of serving a wrong body.
        if (const auto* encoded = object.if_contains("bodyBase64"); encoded != nullptr && encoded->is_string()) {
            auto bytes = common::base64_decode(encoded->as_string());
            if (!bytes) return std::nullopt;
            reply.body = std::move(*bytes);
        }
        replies.push_back(std::move(reply));
    }
    return replies;
}

// Accepts connections and runs one coroutine for each on the io_context. main runs that context on
// a single thread, so the sessions share the replies and the log without a lock. The coroutines
// use this object, which must outlive the run.
class Server {
public:
    // Port 0 lets the system pick a free one. The acceptor is bound and listening once
    // constructed, so port() is valid before accept_loop starts. The log is opened for appending
    // and keeps what the file already held.
    Server(asio::io_context& io, ssl::context& tls, std::vector<Reply> replies, std::string log_path)
        : io_(io),
          tls_(tls),
          acceptor_(io, {asio::ip::make_address("127.0.0.1"), 0}),
          replies_(std::move(replies)),
          log_(log_path, std::ios::app) {}

    uint16_t port() const { return acceptor_.local_endpoint().port(); }

    asio::awaitable<void> accept_loop() {
        for (;;) {
            auto [ec, socket] = co_await acceptor_.async_accept(asio::as_tuple(asio::use_awaitable));
            if (ec) co_return;
            // Detached, so a delayed reply holds up its own connection and not the accepting of
            // others.
            asio::co_spawn(io_, session(std::move(socket)), asio::detached);
        }
    }

private:
    // Serves one connection: handshake, then requests in turn until the client leaves, a write
    // fails or keep-alive ends. Errors come back as values through as_tuple, so a dropped client
    // ends the loop without an exception.
    asio::awaitable<void> session(tcp::socket socket) {
        // A reply leaves as several TLS records; without this each would wait for the client's delayed ACK.
        boost::system::error_code ignored;
        socket.set_option(tcp::no_delay(true), ignored);
        ssl::stream<tcp::socket> stream(std::move(socket), tls_);
        auto [handshake_ec] =
            co_await stream.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
        // A client that refuses the certificate ends here, before any request is read, and so
        // leaves no line in the log.
        if (handshake_ec) co_return;
        // Kept across requests: a read may take in the first bytes of the next request, and those
        // would be lost with a fresh buffer each time.
        beast::flat_buffer buffer;
        for (;;) {
            bhttp::request<bhttp::string_body> in;
            auto [read_ec, read] = co_await bhttp::async_read(stream, buffer, in, asio::as_tuple(asio::use_awaitable));
            if (read_ec) break;
            // Logged ahead of the delay too, so a request whose client gives up waiting can still
            // be found in the log.
            record(in);
            const Reply reply = reply_for(in);
            if (reply.delay.count() > 0) {
                asio::steady_timer timer(io_, reply.delay);
                co_await timer.async_wait(asio::as_tuple(asio::use_awaitable));
            }
            bhttp::response<bhttp::string_body> out(static_cast<bhttp::status>(reply.status), 11);
            // set replaces a field of the same name, ignoring case, so the last of such headers in
            // the script is the one sent.
            for (const auto& [name, value] : reply.headers) out.set(name, value);
            out.body() = reply.body;
            out.keep_alive(in.keep_alive());
            // Derives Content-Length from the body, so it must follow the body's assignment.
            out.prepare_payload();
            auto [write_ec, written] = co_await bhttp::async_write(stream, out, asio::as_tuple(asio::use_awaitable));
            if (write_ec || !in.keep_alive()) break;
        }
        // Sends the TLS close notice, so the client can tell an orderly end from a cut connection.
        // Its result doesn't matter, as the peer may already be gone.
        co_await stream.async_shutdown(asio::as_tuple(asio::use_awaitable));
    }

    // Headers go in as pairs, not as an object, to keep their order and any repeated names. There
    // is no suspension point in here, so lines of different sessions can't mix, and the flush lets
    // another process read the line at once.
    void record(const bhttp::request<bhttp::string_body>& in) {
        boost::json::object line;
        line["method"] = std::string(in.method_string());
        line["target"] = std::string(in.target());
        boost::json::array headers;
        for (const auto& field : in) {
            headers.push_back(boost::json::array{std::string(field.name_string()), std::string(field.value())});
        }
        line["headers"] = std::move(headers);
        line["body"] = in.body();
        log_ << common::json::to_string(line, common::json::MemberOrder::as_stored) << '\n' << std::flush;
    }

    // The first entry that fits wins and is not used up: it answers every such request, and a
    // later entry with the same method and path is never reached. For "/v1/items?id=7" the path
    // compared is "/v1/items"; without a "?" find gives npos and substr keeps the whole target.
    Reply reply_for(const bhttp::request<bhttp::string_body>& in) const {
        const std::string_view target = in.target();
        const std::string_view path = target.substr(0, target.find('?'));
        for (const auto& reply : replies_) {
            if (reply.method == in.method_string() && reply.path == path) return reply;
        }
        return Reply{
            .status = 404, .headers = {{"Content-Type", "application/json"}}, .body = R"({"error":"no route"})"};
    }

    asio::io_context& io_;
    ssl::context& tls_;
    tcp::acceptor acceptor_;
    std::vector<Reply> replies_;
    std::ofstream log_;
};

}  // namespace

int main(int argc, char** argv) {
    const auto options = parse_options(argc, argv);
    if (!options) {
        std::fprintf(stderr, "usage: tzg-fake-https --cert PEM --key PEM --script JSON --log FILE\n");
        return 2;
    }
    auto replies = read_script(options->script);
    if (!replies) {
        std::fprintf(stderr, "tzg-fake-https: the script is not a JSON array of replies\n");
        return 2;
    }
    asio::io_context io;
    ssl::context tls(ssl::context::tls_server);
    boost::system::error_code ec;
    tls.use_certificate_chain_file(options->cert, ec);
    // Skipped after a failed certificate, so ec still holds the first error for the message below.
    if (!ec) tls.use_private_key_file(options->key, ssl::context::pem, ec);
    if (ec) {
        std::fprintf(stderr, "tzg-fake-https: %s\n", ec.message().c_str());
        return 1;
    }
    Server server(io, tls, std::move(*replies), options->log);
    // endl flushes, which matters when the output is a pipe: a parent waiting for this line would
    // otherwise wait on. Connections made from now on queue in the listening socket until the loop
    // runs.
    std::cout << server.port() << std::endl;
    // Must come before run(), which returns at once when it has no work.
    asio::co_spawn(io, server.accept_loop(), asio::detached);
    io.run();
    return 0;
}
