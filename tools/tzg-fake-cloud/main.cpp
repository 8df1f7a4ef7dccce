// tzg-fake-cloud: the restaurant's cloud database for tests, a `dorvikdb serve` behind the checks a cloud makes.
//
//   tzg-fake-cloud --token-file F [--refuse-id ID]... [--stall-file F] [--tls-cert PEM --tls-key PEM]
//                  [--platform-device-token-file F [--grant-seconds S] [--platform-refuse-file F]]
//                  [--bearer-log F] <the options of dorvikdb serve>
//
// Every request but GET /_fake/stats needs "Authorization: Bearer <the token in F>" (else 401) and then writes as a
// plain user, so validation applies: documents whose id is given by --refuse-id are refused (403). While the stall
// file exists, requests are taken and never answered. GET /_fake/stats answers {"held":N,"received":N}: requests
// held so far, documents accepted so far. With --tls-cert and --tls-key an HTTPS front on 127.0.0.1 forwards to the
// server and prints "[fake-cloud] https port P".
//
// With --platform-device-token-file it also stands in for the cloud platform's two device calls:
// POST /api/devices/me/couch-token grants a fresh bearer for this database (https://localhost:P, "alldata",
// expiring after S seconds, 3600 by default) to "Authorization: Device <the token in F>"; POST
// /api/devices/me/heartbeat answers {"satellites":[]}. While the refuse file exists, both answer with the problem
// it names ("STATUS CODE"). Granted bearers pass as the token of --token-file does; /_fake/stats then also lists
// them ("grants") and counts the heartbeats. --bearer-log appends each database request's bearer, one a line.
// Not installed.
#include "serve.hpp"

#include <dorvikdb/validate.hpp>

#include <common/time.hpp>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>

#include <fmt/core.h>

#include <openssl/rand.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <mutex>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
using tcp = asio::ip::tcp;
using namespace dorvikdb;

// One instance is shared by the request checks and the document validator. The counters are atomic
// so that they can be raised without the lock; the mutex covers the grants and also the writes to
// the bearer log. bearer_log is set in main before serving starts and is not changed afterwards.
struct Stats {
    std::atomic<uint64_t> held{0};
    std::atomic<uint64_t> received{0};
    std::atomic<uint64_t> heartbeats{0};
    std::mutex mutex;
    std::vector<std::string> grants;  // guarded by mutex
    std::optional<std::filesystem::path> bearer_log;

    bool granted(std::string_view bearer) {
        std::lock_guard lock(mutex);
        // Grants are added and never removed, so a bearer handed out earlier keeps passing beside
        // newer ones.
        return std::find(grants.begin(), grants.end(), bearer) != grants.end();
    }
    void log_bearer(std::string_view bearer) {
        if (!bearer_log) return;
        std::lock_guard lock(mutex);
        // The file is opened and closed for each line, so a test can read it while the server
        // runs, and the lock keeps lines of concurrent requests apart. A request without a bearer
        // leaves an empty line.
        std::ofstream(*bearer_log, std::ios::app) << bearer << '\n';
    }
};

class CloudChecks final : public Validator {
public:
    CloudChecks(std::set<std::string> refused, std::shared_ptr<Stats> stats)
        : refused_(std::move(refused)), stats_(std::move(stats)) {}
    std::string name() const override { return "fake-cloud"; }
    // Runs for an incoming document before it is stored. A refused id returns first and so is not
    // counted; received goes up when this check passes, whatever later becomes of the write.
    DbResult<void> validate(const Document& incoming, const std::optional<Document>&, ValidationRequest&) override {
        if (refused_.contains(incoming.id)) co_return std::unexpected(DbError::forbidden("refused by the cloud"));
        ++stats_->received;
        co_return std::expected<void, DbError>{};
    }

private:
    std::set<std::string> refused_;
    std::shared_ptr<Stats> stats_;
};

struct Platform {
    std::string authorization;  // "Device <token>"
    int64_t grant_seconds = 3600;
    std::optional<std::filesystem::path> refuse_file;
    // Shared with main because the port is not known when this struct is filled: it holds 0 until
    // the HTTPS front listens, and platform_call loads it afresh for each grant.
    std::shared_ptr<std::atomic<uint16_t>> https_port;
};

// Held as a shared pointer to const by the request layer, so its settings stay fixed while
// serving; the counters still change, through the stats pointer. bearer is the whole header value,
// "Bearer " included.
struct Front {
    std::string bearer;
    std::optional<std::filesystem::path> stall_file;
    std::shared_ptr<Stats> stats;
    std::optional<Platform> platform;
};

constexpr std::string_view PROBLEMS = "https://platform.tezgaro.example/problems/";

server::Reply problem(uint16_t status, std::string_view code) {
    return server::json_text_reply(status, fmt::format(R"({{"type":"{}{}"}})", PROBLEMS, code));
}

std::string fresh_bearer() {
    unsigned char bytes[18];
    RAND_bytes(bytes, sizeof bytes);
    std::string out;
    // Two hex digits for each of the 18 bytes make a bearer of 36 characters, which needs no
    // escaping in JSON or in a header.
    for (unsigned char b : bytes) out += fmt::format("{:02x}", b);
    return out;
}

std::string stats_text(Stats& stats) {
    std::string grants;
    {
        std::lock_guard lock(stats.mutex);
        for (const auto& g : stats.grants) grants += fmt::format("{}\"{}\"", grants.empty() ? "" : ",", g);
    }
    // The counters are read after the lock is released, each by itself, so under load the figures
    // may come from slightly different moments.
    return fmt::format(R"({{"grants":[{}],"heartbeats":{},"held":{},"received":{}}})", grants, stats.heartbeats.load(),
                       stats.held.load(), stats.received.load());
}

// The platform's device calls, or none when the request is not one of them.
std::optional<server::Reply> platform_call(const Platform& platform, Stats& stats, server::Request& request) {
    const bool token = request.path == "/api/devices/me/couch-token";
    const bool heartbeat = request.path == "/api/devices/me/heartbeat";
    // An empty result lets check carry on with the request as one for the database.
    if (!token && !heartbeat) return std::nullopt;
    // The order of the tests decides which problem is reported: a wrong method gives 405 even
    // without a token, and a wrong token gives 401 even while the refuse file exists.
    if (request.method != "POST") return problem(405, "method-not-allowed");
    // A missing header gives an empty optional, which never equals one that holds a value, so it
    // is refused like a wrong token.
    if (request.headers.get("authorization") != std::optional<std::string_view>(platform.authorization)) {
        return problem(401, "device-token-invalid");
    }
    if (platform.refuse_file && std::filesystem::exists(*platform.refuse_file)) {
        std::ifstream in(*platform.refuse_file);
        // The file is read anew for each call, so a test can switch the refusal on, change it or
        // lift it while the server runs. An empty file leaves these defaults: status 403 and code
        // "unknown".
        unsigned status = 403;
        std::string code = "unknown";
        in >> status >> code;
        return problem(static_cast<uint16_t>(status), code);
    }
    if (heartbeat) {
        ++stats.heartbeats;
        return server::json_text_reply(200, R"({"satellites":[]})");
    }
    std::string bearer = fresh_bearer();
    {
        std::lock_guard lock(stats.mutex);
        // The bearer is recorded before the reply is built, so the caller can use it as soon as
        // the answer arrives.
        stats.grants.push_back(bearer);
    }
    // Milliseconds: the default of 3600 seconds adds 3,600,000. The time is only told to the
    // caller; the check of a granted bearer does not look at it.
    const int64_t expires = common::now_ms() + platform.grant_seconds * 1000;
    return server::json_text_reply(
        200,
        fmt::format(R"({{"token":"{}","expiresAt":"{}","dbName":"alldata","url":"https://localhost:{}"}})", bearer,
                    common::format_rfc3339_ms(expires), platform.https_port->load()));
}

asio::awaitable<server::Reply> check(std::shared_ptr<const Front> front, server::Request& request,
                                     server::Context& context, server::Next next) {
    // Answered before the token and stall checks, so a test can read the counters without a bearer
    // and while other requests are being held.
    if (request.method == "GET" && request.path == "/_fake/stats") {
        co_return server::json_text_reply(200, stats_text(*front->stats));
    }
    if (front->platform) {
        // The device calls carry "Device" credentials, so they have to be handled before the
        // bearer check, which would refuse them. For the same reason they are neither logged as
        // bearers nor held by the stall file.
        if (auto reply = platform_call(*front->platform, *front->stats, request)) co_return std::move(*reply);
    }
    const auto authorization = request.headers.get("authorization").value_or("");
    // Seven characters is the length of "Bearer ". A missing header or another scheme gives an
    // empty bearer, which matches no grant.
    const std::string_view bearer = authorization.starts_with("Bearer ") ? authorization.substr(7) : "";
    // Logged before the decision, so the log also shows the bearers that are then refused.
    front->stats->log_bearer(bearer);
    // The fixed token is compared as the whole header value, a granted one without its prefix.
    // Without the platform options only the fixed token passes.
    if (authorization != front->bearer && !(front->platform && front->stats->granted(bearer))) {
        co_return server::json_text_reply(401, R"({"error":"unauthorized","reason":"bearer"})");
    }
    if (front->stall_file && std::filesystem::exists(*front->stall_file)) {
        // Counted before the wait, so a test can poll the stats until its request is known to be
        // held.
        ++front->stats->held;
        // The wait does not watch the file: removing it lets later requests through, while those
        // already held stay on their 24-hour timer. Only the coroutine is suspended, so the server
        // goes on serving others.
        asio::steady_timer never(co_await asio::this_coro::executor, std::chrono::hours(24));
        co_await never.async_wait(asio::use_awaitable);
    }
    context.user = UserCtx{std::string("till"), {}};
    co_return co_await next(request, context);
}

// The HTTPS front: each connection's TLS ends here and its bytes go on to the plain server.
asio::awaitable<void> pipe(auto& from, auto& to) {
    // Copies one direction only; forward runs it twice with the ends swapped. Each chunk of up to
    // 16 KB is fully written before the next read, so a slow receiver slows the sender down and
    // nothing piles up.
    char buffer[16384];
    for (;;) {
        auto [read_error, n] = co_await from.async_read_some(asio::buffer(buffer), asio::as_tuple(asio::use_awaitable));
        if (read_error || n == 0) break;
        auto [write_error, m] =
            co_await asio::async_write(to, asio::buffer(buffer, n), asio::as_tuple(asio::use_awaitable));
        if (write_error) break;
    }
    boost::system::error_code ignored;
    // Shutting down both sockets makes the pending read of the opposite direction finish, so the
    // two copies end together. lowest_layer reaches the TCP socket under the TLS stream as well as
    // the plain one, and errors are ignored because the other copy may have done this already.
    to.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
    from.lowest_layer().shutdown(tcp::socket::shutdown_both, ignored);
}

asio::awaitable<void> forward(ssl::stream<tcp::socket> client, uint16_t plain_port) {
    auto [handshake_error] =
        co_await client.async_handshake(ssl::stream_base::server, asio::as_tuple(asio::use_awaitable));
    if (handshake_error) co_return;
    tcp::socket server(client.get_executor());
    auto [connect_error] = co_await server.async_connect({asio::ip::make_address("127.0.0.1"), plain_port},
                                                         asio::as_tuple(asio::use_awaitable));
    if (connect_error) co_return;
    // Both directions use both streams and either may finish last, so the pair is owned jointly
    // and closes when the second copy lets go of it.
    auto shared =
        std::make_shared<std::pair<ssl::stream<tcp::socket>, tcp::socket>>(std::move(client), std::move(server));
    auto ex = co_await asio::this_coro::executor;
    // The two copies read and write the same TLS stream, which is not made for use from several
    // threads at once; this relies on tls_io being run by a single thread.
    asio::co_spawn(
        ex, [shared]() -> asio::awaitable<void> { co_await pipe(shared->second, shared->first); }, asio::detached);
    co_await pipe(shared->first, shared->second);
}

// The acceptor and the TLS context are taken by reference and must outlive this loop; main keeps
// both until the thread running it has been joined. A connection that fails its handshake ends in
// its own coroutine and does not stop the accepting.
asio::awaitable<void> accept_tls(tcp::acceptor& acceptor, ssl::context& tls, uint16_t plain_port) {
    for (;;) {
        auto [error, socket] = co_await acceptor.async_accept(asio::as_tuple(asio::use_awaitable));
        if (error) co_return;
        asio::co_spawn(acceptor.get_executor(), forward(ssl::stream<tcp::socket>(std::move(socket), tls), plain_port),
                       asio::detached);
    }
}

std::optional<std::string> first_line(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::string line;
    // A file that is missing, empty or starts with a blank line gives no value, so an empty token
    // can never be configured.
    if (!in || !std::getline(in, line) || line.empty()) return std::nullopt;
    return line;
}

}  // namespace

int main(int argc, char** argv) {
    std::optional<std::string> token_file, cert, key, device_token_file;
    std::optional<std::filesystem::path> refuse_file, bearer_log;
    int64_t grant_seconds = 3600;
    std::optional<std::filesystem::path> stall_file;
    std::set<std::string> refused;
    std::vector<std::string_view> rest;
    for (int i = 1; i < argc; ++i) {
        const std::string_view flag = argv[i];
        // A known flag given last, without its value, matches no branch and is passed on to the
        // server's options, as is everything else not recognised here, in its original order.
        const bool valued = i + 1 < argc;
        if (flag == "--token-file" && valued)
            token_file = argv[++i];
        else if (flag == "--refuse-id" && valued)
            refused.insert(argv[++i]);
        else if (flag == "--stall-file" && valued)
            stall_file = argv[++i];
        else if (flag == "--tls-cert" && valued)
            cert = argv[++i];
        else if (flag == "--tls-key" && valued)
            key = argv[++i];
        else if (flag == "--platform-device-token-file" && valued)
            device_token_file = argv[++i];
        else if (flag == "--platform-refuse-file" && valued)
            refuse_file = argv[++i];
        else if (flag == "--bearer-log" && valued)
            bearer_log = argv[++i];
        else if (flag == "--grant-seconds" && valued)
            grant_seconds = std::stoll(argv[++i]);
        else
            rest.push_back(flag);
    }
    const auto token = token_file ? first_line(*token_file) : std::nullopt;
    // The certificate and the key are useful only together, so giving one of them alone ends with
    // the usage text, as does a token file without a usable first line.
    if (!token || cert.has_value() != key.has_value()) {
        fmt::print(stderr,
                   "usage: tzg-fake-cloud --token-file F [--refuse-id ID]... [--stall-file F] "
                   "[--tls-cert PEM --tls-key PEM] <dorvikdb serve options>\n");
        return 2;
    }
    auto stats = std::make_shared<Stats>();
    stats->bearer_log = bearer_log;
    auto https_port = std::make_shared<std::atomic<uint16_t>>(0);
    std::optional<Platform> platform;
    if (device_token_file) {
        const auto device_token = first_line(*device_token_file);
        if (!device_token) {
            fmt::print(stderr, "tzg-fake-cloud: {} must hold one non-empty line\n", *device_token_file);
            return 2;
        }
        platform = Platform{"Device " + *device_token, grant_seconds, refuse_file, https_port};
    }
    auto front = std::make_shared<const Front>(Front{"Bearer " + *token, stall_file, stats, platform});

    // Declared before the acceptor, which refers to it: locals are destroyed in reverse order, so
    // the context outlives the acceptor.
    asio::io_context tls_io;
    ssl::context tls(ssl::context::tls_server);
    tcp::acceptor acceptor(tls_io);
    std::thread tls_thread;
    auto tls_work = asio::make_work_guard(tls_io);

    tool::ServeHooks hooks;
    // The validator is created once and captured, so each database wrapped by this hook shares the
    // refused ids and the counters.
    hooks.wrap_database = [checks = std::make_shared<CloudChecks>(refused, stats)](Database db) {
        return db.with_validator(checks);
    };
    hooks.front_layers.push_back([front](server::Request& request, server::Context& context, server::Next next) {
        return check(front, request, context, std::move(next));
    });
    if (cert) {
        // Runs once the plain server has its port, which the front needs for forwarding. Capturing
        // by reference holds because serve_with is called from this same scope, while the locals
        // are alive.
        hooks.on_listening = [&](uint16_t plain_port) {
            tls.use_certificate_chain_file(*cert);
            tls.use_private_key_file(*key, ssl::context::pem);
            acceptor.open(tcp::v4());
            acceptor.bind({asio::ip::make_address("127.0.0.1"), 0});
            acceptor.listen();
            asio::co_spawn(tls_io, accept_tls(acceptor, tls, plain_port), asio::detached);
            // Stored before the line below is printed, so whoever waits for that line gets the
            // right port in a grant.
            https_port->store(acceptor.local_endpoint().port());
            tls_thread = std::thread([&] { tls_io.run(); });
            fmt::print("[fake-cloud] https port {}\n", acceptor.local_endpoint().port());
            // Output to a pipe is buffered in blocks; without the flush a test waiting for the
            // port line might not see it while the server runs.
            std::fflush(stdout);
        };
    }
    const int status = tool::serve_with(rest, hooks);
    // The order matters: the context is stopped and the thread joined before the acceptor, the TLS
    // context and the thread object are destroyed. Without a certificate no thread was started,
    // hence the joinable test; destroying one still joinable would end the program.
    tls_work.reset();
    tls_io.stop();
    if (tls_thread.joinable()) tls_thread.join();
    return status;
}
