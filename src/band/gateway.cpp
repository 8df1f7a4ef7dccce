/*
 * Runs a band gateway as a coroutine on a loop and thread of its own, from the configuration file
 * to the HTTP listener. run_band_gateway reads the application handle on the caller's thread,
 * packs what the start needs into a Task and spawns gateway_task. That walks through the start
 * step by step, and a step that fails reports it and returns. A serving task then waits on the
 * cancel token; stop() cancels it, waits a limited time, stops the loop and joins the thread. The
 * program's own instance sits behind a mutex, stored by the start hook and taken out by
 * stop_band_gateway.
 */
#include "band/gateway.hpp"

#include "band/ble_bluez.hpp"
#include "band/config.hpp"
#include "band/diagnostics.hpp"
#include "band/texts.hpp"
#include "build_settings.hpp"

#include "common/async/cancel_token.hpp"
#include "common/text.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <fmt/format.h>

#include <array>
#include <atomic>
#include <cstdio>
#include <future>
#include <mutex>
#include <thread>

namespace tezgaro::wristband {

namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The start's texts, in the order of its steps; {} marks what is filled in.
enum class StartText : std::size_t { disabled, not_found, start_failed, list_failed, bind_failed, serving, listening };

struct StartTextEntry {
    StartText id;
    std::string_view text;
};

// Indexed by the enum's value, so a new text goes at the same place in both lists. The number of
// {} must match the arguments passed for that id: serving takes the url, the band count and the
// config path.
constexpr std::array START_TEXTS{
    StartTextEntry{StartText::disabled, "[Band] TEZGARO_BAND_DISABLE tanımlı — gateway başlatılmadı."},
    StartTextEntry{StartText::not_found,
                   "[Band] band.config.json bulunamadı — bileklik gateway'i kapalı (aranan: [{}])."},
    StartTextEntry{StartText::start_failed, "[Band] Gateway başlatılamadı: {}"},
    StartTextEntry{StartText::list_failed, "BLE adaptörleri listelenemedi"},
    StartTextEntry{StartText::bind_failed, "{} bağlanamadı (bağımsız alt-projeler/apps/band çalışıyor olabilir): {}"},
    StartTextEntry{StartText::serving, "[Band] Gateway yayında -> {} ({} bant, config: {})"},
    StartTextEntry{StartText::listening, "band gateway dinliyor"},
};

static_assert(band::ids_in_order(START_TEXTS), "START_TEXTS must list every StartText in declaration order");

template <typename... Args>
std::string start_text(StartText id, Args&&... args) {
    // fmt::runtime is needed because the text is looked up by id; the placeholders are therefore
    // checked when the line is formatted, not by the compiler.
    return fmt::format(fmt::runtime(START_TEXTS[static_cast<std::size_t>(id)].text), std::forward<Args>(args)...);
}

constexpr std::string_view TARGET_GATEWAY = "tezgaro::band";
constexpr auto STOP_WAIT = std::chrono::seconds(5);

void write_line(std::FILE* stream, std::string_view line) {
    // Written by length, since a string_view need not end in a null byte; the flush shows the line
    // at once even when the stream is a pipe.
    std::fwrite(line.data(), 1, line.size(), stream);
    std::fputc('\n', stream);
    std::fflush(stream);
}

using ConnectionSlot = commands::Slot<std::optional<commands::BandGatewayConnection>>;

// Empties BandState however the serving ends: normally, by stop(), or with the loop torn down under it.
struct StateGuard {
    std::shared_ptr<ConnectionSlot> slot;
    ~StateGuard() {
        if (slot) slot->take();
    }
};

// A path q"uo\te comes out as "q\"uo\\te", with the outer quotes included.
std::string quoted(const std::filesystem::path& path) {
    std::string out = "\"";
    for (const char c : path.native()) {
        if (c == '\\' || c == '"') out.push_back('\\');
        out.push_back(c);
    }
    out.push_back('"');
    return out;
}

// "host:port" to the addresses it names; an IPv6 host stands in brackets.
std::vector<tcp::endpoint> resolve(std::string_view address, std::string& error) {
    // The last colon splits the address, so "[::1]:8787" gives "[::1]" and "8787", and the
    // brackets are then taken off. Without a colon both parts are empty.
    const auto colon = address.rfind(':');
    std::string host(address.substr(0, colon == std::string_view::npos ? 0 : colon));
    const std::string port(colon == std::string_view::npos ? std::string_view() : address.substr(colon + 1));
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    asio::io_context io;
    tcp::resolver resolver(io);
    boost::system::error_code ec;
    // A blocking lookup, so this loop context is never run. numeric_service admits only a port
    // number, not a service name.
    const auto found = resolver.resolve(host, port, tcp::resolver::numeric_service, ec);
    std::vector<tcp::endpoint> endpoints;
    if (!ec) {
        for (const auto& entry : found) endpoints.push_back(entry.endpoint());
    }
    if (endpoints.empty()) error = "could not resolve to any address";
    return endpoints;
}

}  // namespace

struct BandGateway::Run {
    // Declared first and so destroyed last: the work guard refers to it, and the frame of a task
    // that did not finish is destroyed with it.
    asio::io_context io;
    // Keeps the loop running after the task has ended by itself, so post() still works until
    // stop() releases the guard.
    asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
    common::async::CancelToken stop;
    // Atomic because the loop's thread writes it while other threads ask ended().
    std::atomic<bool> ended{false};
    std::promise<void> done;  // set when the task ends
    // Must stay below the promise, from which it is initialised.
    std::shared_future<void> ended_future = done.get_future().share();
    std::thread thread;
    // stop() may be called by hand and again by the destructor, but a thread can be joined only
    // once.
    std::once_flag joined;
};

// Only collects the paths, in order of preference; first_file looks at the disk later. A missing
// data folder just leaves its entry out, so the list can be empty.
std::vector<std::filesystem::path> band_config_candidates(commands::AppHandle& app, const band::Environment& env) {
    std::vector<std::filesystem::path> candidates;
    if (auto named = env ? env("TEZGARO_BAND_CONFIG") : std::nullopt; named && common::is_valid_utf8(*named)) {
        candidates.emplace_back(*named);
    }
    if (auto folder = app.app_data_dir()) candidates.push_back(*folder / CONFIG_FILE);
    return candidates;
}

std::string not_found_line(const std::vector<std::filesystem::path>& candidates) {
    std::string list;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        if (i > 0) list += ", ";
        list += quoted(candidates[i]);
    }
    return start_text(StartText::not_found, list);
}

namespace {

// All that the coroutine uses from its caller, held by value or shared ownership, so the
// application handle is not touched from the loop's thread. run_band_gateway fills the members by
// position.
struct Task {
    std::vector<std::filesystem::path> candidates;
    std::shared_ptr<ConnectionSlot> slot;
    GatewayOptions options;
    common::async::CancelToken stop;
};

// The first candidate that is a file.
std::optional<std::filesystem::path> first_file(const std::vector<std::filesystem::path>& candidates) {
    for (const auto& candidate : candidates) {
        std::error_code ec;
        // The error_code form yields false instead of throwing for a missing or unreadable path,
        // so the search goes on to the next candidate. Folders are passed over too.
        if (std::filesystem::is_regular_file(candidate, ec)) return candidate;
    }
    return std::nullopt;
}

// The Task is taken by value so that it lives in the coroutine's frame; a reference would dangle
// once run_band_gateway returns. The loop belongs to Run, which outlives the frame.
asio::awaitable<void> gateway_task(Task task, asio::io_context& io) {
    const auto& o = task.options;
    const auto fail = [&](const std::string& text) { o.err(start_text(StartText::start_failed, text)); };

    const std::optional<std::filesystem::path> chosen = first_file(task.candidates);
    if (!chosen) co_return o.out(not_found_line(task.candidates));

    auto config = band::load_band_config(*chosen);
    if (!config) co_return fail(config.error().text());
    // An empty band list is a quiet end, not a failure: no line is written and Bluetooth is not
    // asked for.
    if (config->bands.empty()) co_return;

    auto central = o.central(io.get_executor());
    auto adapters = co_await central->adapters();
    if (!adapters) co_return fail(band::Error::wrap(start_text(StartText::list_failed), adapters.error()).text());
    if (adapters->empty()) co_return fail(std::string(band::text(band::Text::no_adapter)));
    // The first adapter serves every band; clearing the list drops its references to the adapters.
    const auto adapter = adapters->front();
    adapters->clear();

    // The token and the router come before the bind so that nothing is awaited between the bind and the
    // sessions: no request is served before the bands are in the map.
    auto token = band::random_gateway_token();
    if (!token) co_return fail(token.error().message);
    auto sessions = std::make_shared<band::SessionMap>();
    std::vector<std::string> shell_origins(build_settings::WEBVIEW_ORIGINS.begin(),
                                           build_settings::WEBVIEW_ORIGINS.end());
    auto router = band::build_router(
        band::GatewayState{sessions, band::make_call_registry(o.clock)}, *token,
        band::RouterOptions{
            .shell_origins = std::move(shell_origins), .environment = o.environment, .executor = io.get_executor()});

    std::string bind_error;
    std::unique_ptr<band::ApiListener> http;
    // Addresses are tried in order until one binds. If all fail, the last bind's message is
    // reported; if there were none, the message resolve() left is.
    for (const auto& endpoint : resolve(o.address, bind_error)) {
        auto started = band::ApiListener::bind(io, *router, endpoint);
        if (started) {
            http = std::move(*started);
            break;
        }
        bind_error = started.error().message();
    }
    if (!http) co_return fail(start_text(StartText::bind_failed, o.address, bind_error));

    // A test's port 0 is shown as the port bound.
    std::string shown = o.address;
    if (shown.ends_with(":0"))
        shown = shown.substr(0, shown.size() - 1) + std::to_string(http->local_endpoint().port());
    const std::string url = "http://" + shown;
    task.slot->replace(commands::BandGatewayConnection{url, *token});
    // Made right after the slot is filled, with no wait between, so no exit from here on can leave
    // the url and token behind.
    StateGuard guard{task.slot};
    o.out(start_text(StartText::serving, url, config->bands.size(), chosen->string()));

    for (const auto& device : config->bands)
        (*sessions)[device.id] = band::start_session(io.get_executor(), adapter, device, o.session);
    const auto bound = http->local_endpoint();
    band::diag::emit(TARGET_GATEWAY, band::diag::Level::info, start_text(StartText::listening),
                     {{"addr", bound.address().to_string() + ":" + std::to_string(bound.port())},
                      {"bands", std::to_string(config->bands.size())},
                      {"auth_enabled", "true"}});
    // Called only after BandState is filled and the sessions are started, so the callback can
    // already read the token from the slot.
    if (o.on_listening) o.on_listening(bound);

    // The serving task stays suspended here until stop() cancels the token; requests and sessions
    // run on the same loop meanwhile.
    co_await task.stop.cancelled();
    http->stop();
    // The listener and the connections close in handlers the stop posted to this loop; two turns of it later
    // they are closed, before the stop lets the loop go, so the port is free when stop() returns.
    co_await asio::post(io, asio::use_awaitable);
    co_await asio::post(io, asio::use_awaitable);
}

}  // namespace

std::unique_ptr<BandGateway> BandGateway::run_band_gateway(commands::AppHandle& app, GatewayOptions options) {
    if (!options.out) options.out = [](std::string_view line) { write_line(stdout, line); };
    if (!options.err) options.err = [](std::string_view line) { write_line(stderr, line); };
    if (!options.central) options.central = band::ble::make_bluez_central;
    auto run = std::make_shared<Run>();
    // The braces evaluate from left to right, so options.environment is read before the options
    // are moved away. The slot is shared, not borrowed from the handle.
    Task task{band_config_candidates(app, options.environment), app.states().band.connection, std::move(options),
              run->stop};
    // Runs whether the task returned or threw. The raw pointer avoids a cycle, since Run owns the
    // loop that holds this handler. The flag is set before the promise, so whoever the future
    // wakes sees ended() true.
    asio::co_spawn(run->io, gateway_task(std::move(task), run->io), [raw = run.get()](std::exception_ptr) {
        raw->ended = true;
        raw->done.set_value();
    });
    run->thread = std::thread([raw = run.get()] { raw->io.run(); });
    return std::unique_ptr<BandGateway>(new BandGateway(std::move(run)));
}

// Must not be called on the gateway's own loop, because it joins that thread. A second caller
// arriving meanwhile waits in call_once until the first is through.
void BandGateway::stop() {
    std::call_once(run_->joined, [this] {
        run_->stop.cancel();
        // The task stops its listener and empties BandState; the sessions, which never end by themselves,
        // end with the loop. A task stuck in the Bluetooth stack is not waited for long: its frame, and the
        // guard on BandState with it, goes with the loop.
        (void)run_->ended_future.wait_for(STOP_WAIT);
        run_->work.reset();
        run_->io.stop();
        run_->thread.join();
        // Covers a task that outlasted the wait, whose completion handler never ran.
        run_->ended = true;
    });
}

bool BandGateway::ended() const { return run_->ended; }

// The job runs later on the loop's thread, never inside this call. Once stop() has returned, a job
// is queued but not run.
void BandGateway::post(std::function<void()> job) { asio::post(run_->io, std::move(job)); }

// True at once if the task has already ended, false when the limit passes first.
bool BandGateway::wait_until_ended(std::chrono::milliseconds limit) const {
    return run_->ended_future.wait_for(limit) == std::future_status::ready;
}

BandGateway::~BandGateway() {
    stop();
    // What the stopped loop still holds (the sessions, the connections' frames) goes here, with the loop.
}

namespace {

std::mutex g_running_m;
std::unique_ptr<BandGateway> g_running;  // guarded by g_running_m

}  // namespace

void start_band_gateway_unless_disabled(commands::AppHandle& app) {
    // Only presence counts, so even TEZGARO_BAND_DISABLE=0 disables the gateway.
    if (std::getenv("TEZGARO_BAND_DISABLE") != nullptr) {
        write_line(stdout, start_text(StartText::disabled));
        return;
    }
    auto gateway = BandGateway::run_band_gateway(app, GatewayOptions{});
    std::lock_guard lock(g_running_m);
    g_running = std::move(gateway);
}

void stop_band_gateway() {
    std::unique_ptr<BandGateway> running;
    {
        std::lock_guard lock(g_running_m);
        // Taken out under the lock but destroyed after it, so the lock is not held while stop()
        // waits up to five seconds. A second call finds nothing and does nothing.
        running = std::move(g_running);
    }
    running.reset();
}

}  // namespace tezgaro::wristband
