// The wristband gateway's start: the configuration file, the Bluetooth LE adapter, the listener on
// 127.0.0.1:8787, the address and per-run token in BandState, one session per band, then the HTTP API until the
// program stops it. Nothing restarts it: a start that fails leaves the gateway off for this run.
#pragma once

#include "commands/app_handle.hpp"

#include "band/api.hpp"
#include "band/ble.hpp"
#include "band/session_handle.hpp"

#include "common/async/clock.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::wristband {

inline constexpr std::string_view GATEWAY_ADDRESS = "127.0.0.1:8787";
inline constexpr std::string_view CONFIG_FILE = "band.config.json";

// One console line, without its line break.
using LineWriter = std::function<void(std::string_view line)>;

struct GatewayOptions {
    std::string address{GATEWAY_ADDRESS};
    // The Bluetooth LE central, made on the gateway's executor.
    std::function<std::shared_ptr<band::ble::Central>(boost::asio::any_io_executor)> central;
    band::Environment environment = band::process_environment();
    LineWriter out;  // standard output when empty
    LineWriter err;  // standard error when empty
    common::async::Clock clock = common::async::Clock::steady();
    band::SessionOptions session{};
    // Told the bound address once the gateway listens (a test tool's port 0).
    std::function<void(const boost::asio::ip::tcp::endpoint&)> on_listening;
};

// TEZGARO_BAND_CONFIG when set and valid UTF-8, then band.config.json in the application data folder.
std::vector<std::filesystem::path> band_config_candidates(commands::AppHandle& app, const band::Environment& env);

// The "bulunamadı" line: every candidate as a quoted string, backslashes and quotes escaped.
std::string not_found_line(const std::vector<std::filesystem::path>& candidates);

// One gateway run on a loop and thread of its own. The task ends by itself after a failed start or an empty
// band list; stop() ends a serving one (listener, connections, sessions) and empties BandState before it returns.
class BandGateway {
public:
    static std::unique_ptr<BandGateway> run_band_gateway(commands::AppHandle& app, GatewayOptions options);
    ~BandGateway();
    BandGateway(const BandGateway&) = delete;
    BandGateway& operator=(const BandGateway&) = delete;

    void stop();
    // Whether the task has ended (a failed start, an empty list, or after stop()).
    bool ended() const;
    // Runs `job` on the gateway's loop, where its sessions run (a test tool's changes to its simulated bands).
    void post(std::function<void()> job);
    // Waits at most `limit` for the task to end by itself.
    bool wait_until_ended(std::chrono::milliseconds limit) const;

    struct Run;

private:
    explicit BandGateway(std::shared_ptr<Run> run) : run_(std::move(run)) {}
    std::shared_ptr<Run> run_;
};

// The set-up hook's call: the disabled line when TEZGARO_BAND_DISABLE is present (any value), else the
// product's gateway started without waiting for it.
void start_band_gateway_unless_disabled(commands::AppHandle& app);
// The program's clean stop: the gateway started by the hook, if any, is stopped so the next copy can bind.
void stop_band_gateway();

}  // namespace tezgaro::wristband
