// dorvikdb serve: the bare document server on the store file of a data folder.
#include "serve.hpp"

#include "commands.hpp"

#include <common/file.hpp>
#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/server/app.hpp>
#include <dorvikdb/server/io_threads.hpp>
#include <dorvikdb/server/server.hpp>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/address.hpp>
#include <boost/asio/signal_set.hpp>

#include <common/memory.hpp>
#include <common/async/runtime.hpp>
#include <fmt/core.h>

#include <sched.h>

#include <charconv>
#include <csignal>
#include <expected>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace dorvikdb::tool {

namespace {

constexpr std::string_view USAGE =
    "usage: dorvikdb serve --data DIR [--host ADDRESS] [--port PORT] [--admin-file FILE] [--allowed-host HOST]...\n"
    "  --data DIR         folder of the store file alldata.tlvd (created when missing)\n"
    "  --host ADDRESS     address to listen on (default 127.0.0.1)\n"
    "  --port PORT        TCP port (default 5984; 0 picks a free one)\n"
    "  --admin-file FILE  file holding one line name:password, the administrator\n"
    "  --allowed-host HOST  a host name or address accepted in Host headers besides the loopback\n"
    "                     names; may be given more than once\n";

// Goes to both the server configuration and the adapter, so the two agree on the database's name.
constexpr std::string_view DB_NAME = "alldata";
constexpr std::string_view STORE_FILE = "alldata.tlvd";
// The page cache's budget, as the hub's: a long-running server over a store far larger than what its clients
// read keeps its memory flat (the kernel still caches the file).
constexpr uint64_t STORE_CACHE_BYTES = uint64_t{32} << 20;

// The defaults for host and port are repeated in the USAGE text; change both together.
struct ServeOptions {
    std::filesystem::path data;
    std::string host = "127.0.0.1";
    uint16_t port = 5984;
    std::optional<std::filesystem::path> admin_file;
    std::vector<std::string> allowed_hosts;
};

// Reads the arguments as pairs of flag and value. The check for a value comes before the flag is
// looked up, so a lone unknown flag at the end is reported as needing a value. A repeated flag
// overwrites its earlier value, except --allowed-host, which collects them.
std::expected<ServeOptions, std::string> parse_options(std::span<const std::string_view> args) {
    ServeOptions out;
    bool have_data = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string_view flag = args[i];
        if (i + 1 >= args.size()) return std::unexpected(fmt::format("{} needs a value", flag));
        const std::string_view value = args[++i];
        if (flag == "--data") {
            out.data = std::string(value);
            have_data = true;
        } else if (flag == "--host") {
            out.host = std::string(value);
        } else if (flag == "--port") {
            // Parsed into a type wider than the port, so that 65536 is read in full and refused by
            // the range check. Comparing `end` refuses trailing characters: "80x" stops at the x.
            // An empty value or "-1" sets ec.
            unsigned port = 0;
            const auto [end, ec] = std::from_chars(value.data(), value.data() + value.size(), port);
            if (ec != std::errc() || end != value.data() + value.size() || port > 65535) {
                return std::unexpected(fmt::format("--port must be a number from 0 to 65535, not `{}`", value));
            }
            out.port = static_cast<uint16_t>(port);
        } else if (flag == "--admin-file") {
            out.admin_file = std::string(value);
        } else if (flag == "--allowed-host") {
            out.allowed_hosts.emplace_back(value);
        } else {
            return std::unexpected(fmt::format("unknown option `{}`", flag));
        }
    }
    if (!have_data) return std::unexpected(std::string("--data is required"));
    return out;
}

// One line "name:password"; the password may hold further colons.
std::expected<server::AdminCredentials, std::string> read_admin_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot read the admin file {}", path.string()));
    std::string line;
    std::getline(in, line);
    // The stream is binary and getline removes only the newline, so a file with CRLF line ends
    // would otherwise leave the carriage return in the password.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // The first colon splits the line: "admin:a:b" gives the name admin and the password a:b. An
    // empty file, an empty name and an empty password are all refused below.
    const auto colon = line.find(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == line.size()) {
        return std::unexpected(fmt::format("the admin file {} must hold one line name:password", path.string()));
    }
    return server::AdminCredentials{line.substr(0, colon), line.substr(colon + 1)};
}

bool is_loopback(const std::string& host) {
    boost::system::error_code ec;
    const auto address = boost::asio::ip::make_address(host, ec);
    return !ec && address.is_loopback();
}

int fail(std::string_view message) {
    fmt::print(stderr, "[serve] {}\n", message);
    return 1;
}

}  // namespace

int serve_main(std::span<const std::string_view> args) {
    common::keep_freed_memory();
    return serve_with(args, {});
}

// Runs the server from its options to its shutdown and blocks the calling thread meanwhile.
// Returns 2 for bad options, 1 when startup fails and 0 after a stop by signal. The options, the
// admin file and the listening address are checked before the disk is touched, so a refusal there
// creates no data folder.
int serve_with(std::span<const std::string_view> args, const ServeHooks& hooks) {
    auto options = parse_options(args);
    if (!options) {
        fmt::print(stderr, "dorvikdb serve: {}\n{}", options.error(), USAGE);
        return 2;
    }
    server::ServerConfig config;
    config.host = options->host;
    config.port = options->port;
    config.db_name = std::string(DB_NAME);
    config.allowed_hosts = options->allowed_hosts;
    if (options->admin_file) {
        auto admin = read_admin_file(*options->admin_file);
        if (!admin) return fail(admin.error());
        config.admin = std::move(*admin);
    }
    // Without an administrator every caller is one; such a server stays on this machine.
    if (!config.admin && !is_loopback(config.host)) {
        return fail(
            fmt::format("refusing to listen on {} without --admin-file: every caller would be an "
                        "administrator",
                        config.host));
    }

    std::error_code ec;
    std::filesystem::create_directories(options->data, ec);
    // A folder that already exists sets no error, which is why `ec` is tested and not the returned
    // bool.
    if (ec) return fail(fmt::format("cannot create the data folder {}: {}", options->data.string(), ec.message()));
    auto opened = TlvdAdapter::open_with(options->data / STORE_FILE, DB_NAME, {.cache_bytes = STORE_CACHE_BYTES});
    if (!opened) return fail(opened.error().message());
    Database db(std::make_shared<TlvdAdapter>(std::move(*opened)));
    // Must come before build_app, which takes the database over: the app then works on the wrapped
    // one.
    if (hooks.wrap_database) db = hooks.wrap_database(std::move(db));
    auto app = server::build_app(std::move(db), config);
    // Added before the server starts, so that no request arrives ahead of them.
    for (const auto& layer : hooks.front_layers) app->add_outer_layer(layer);

    server::IoThreads loops(common::async::usable_cores());
    server::SessionOptions sessions;
    sessions.session_executors = loops.executors();
    auto listening = server::HttpServer::start(loops.primary(), *app, config.host, config.port, sessions);
    if (!listening) {
        return fail(fmt::format("cannot listen on {}:{}: {}", config.host, config.port, listening.error().message()));
    }
    auto& http = *listening;
    server::warm_up_selector_index(*app, loops.primary().get_executor());
    // Prints the port the server reports, not the configured one: with --port 0 only the former is
    // the real port. The flush matters when standard output is a pipe, where the line would
    // otherwise sit in the buffer while the server runs.
    fmt::print("[serve] listening on http://{}:{}\n", config.host, http->port());
    std::fflush(stdout);
    // Called on this thread before the signal wait is set up and loops.run() is entered, so the
    // hook has to return for startup to go on.
    if (hooks.on_listening) hooks.on_listening(http->port());

    boost::asio::signal_set signals(loops.primary(), SIGINT, SIGTERM);
    signals.async_wait([&](const boost::system::error_code& error, int) {
        // An error means the wait was cancelled, not that a signal came. On SIGINT or SIGTERM the
        // server is stopped first and the loops are released after it, which lets loops.run()
        // below return. The captured references stay valid because run() blocks in this frame.
        if (error) return;
        fmt::print("[serve] stopping\n");
        std::fflush(stdout);
        http->stop();
        loops.release();
    });
    loops.run();
    fmt::print("[serve] stopped\n");
    return 0;
}

}  // namespace dorvikdb::tool
