// Test tool: `tzg-band-sim --config C --scenario S --port P --token-out F --write-log L` runs the real gateway
// start over simulated bands. The scenario names each band's switches ({"b1": {"reject_after_call_alert_ms":
// 1000}}); every band of C not named there is a plain band. It prints the gateway's lines ("yayında" with the
// port bound; P 0 takes a free one), writes the token to F (mode 0600) once it listens and each band write to L
// as a JSON line {"band","uuid","hex"}. Control lines on standard input: `event ID HEX` (a device event),
// `disconnect ID`, `fault ID JSON` (the band's switches replaced). SIGTERM or SIGINT stops it.
#include "band/gateway.hpp"
#include "band/tests/fake_app.hpp"

#include "band/config.hpp"
#include "band/testing/bytes.hpp"
#include "band/testing/sim_band.hpp"

#include "common/hex.hpp"
#include "common/record.hpp"

#include <boost/json.hpp>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <sstream>
#include <thread>

namespace {

using namespace tezgaro::wristband;
namespace bt = band::testing;

struct Arguments {
    std::string config, scenario, token_out, write_log;
    std::string port = "0";
};

std::optional<Arguments> parse(int argc, char** argv) {
    Arguments a;
    const std::map<std::string, std::string*> slots{{"--config", &a.config},
                                                    {"--scenario", &a.scenario},
                                                    {"--port", &a.port},
                                                    {"--token-out", &a.token_out},
                                                    {"--write-log", &a.write_log}};
    for (int i = 1; i < argc; i += 2) {
        const auto it = slots.find(argv[i]);
        if (it == slots.end() || i + 1 >= argc) return std::nullopt;
        *it->second = argv[i + 1];
    }
    if (a.config.empty() || a.token_out.empty() || a.write_log.empty()) return std::nullopt;
    return a;
}

std::string read_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// The token where only its owner reads it, whole or not at all.
void write_token(const std::string& path, const std::string& token) {
    const std::string partial = path + ".partial";
    const int fd = ::open(partial.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (fd < 0) return;
    (void)::fchmod(fd, 0600);
    (void)!::write(fd, token.data(), token.size());
    ::close(fd);
    std::rename(partial.c_str(), path.c_str());
}

class WriteLog {
public:
    explicit WriteLog(std::string path) : out_(path, std::ios::app) {}
    // Appends the writes each band made since the last look.
    void catch_up(const std::map<std::string, std::shared_ptr<bt::SimBand>>& bands) {
        std::lock_guard lock(m_);
        for (const auto& [id, sim] : bands) {
            const auto writes = sim->writes();
            auto& seen = seen_[id];
            for (; seen < writes.size(); ++seen) {
                boost::json::object line{{"band", id},
                                         {"uuid", writes[seen].uuid.to_string()},
                                         {"hex", common::to_hex(std::span<const unsigned char>(writes[seen].value))}};
                out_ << common::json::to_string(line, common::json::MemberOrder::as_stored) << '\n';
            }
        }
        out_.flush();
    }

private:
    std::mutex m_;
    std::ofstream out_;  // guarded by m_
    std::map<std::string, std::size_t> seen_;
};

void control(const std::string& line, const std::map<std::string, std::shared_ptr<bt::SimBand>>& bands) {
    std::istringstream words(line);
    std::string verb, id;
    words >> verb >> id;
    const auto it = bands.find(id);
    if (it == bands.end()) {
        std::fprintf(stderr, "tzg-band-sim: unknown band in control line: %s\n", line.c_str());
        return;
    }
    std::string rest;
    std::getline(words >> std::ws, rest);
    if (verb == "event") {
        it->second->device_events(bt::hex(rest));
    } else if (verb == "disconnect") {
        it->second->drop_connection();
    } else if (verb == "fault") {
        std::string error;
        if (auto faults = bt::SimFaults::from_json(rest, &error)) {
            it->second->faults() = std::move(*faults);
        } else {
            std::fprintf(stderr, "tzg-band-sim: bad fault switches: %s\n", error.c_str());
        }
    } else {
        std::fprintf(stderr, "tzg-band-sim: unknown control line: %s\n", line.c_str());
    }
}

}  // namespace

int main(int argc, char** argv) {
    const auto args = parse(argc, argv);
    if (!args) {
        std::fprintf(stderr, "usage: tzg-band-sim --config C [--scenario S] [--port P] --token-out F --write-log L\n");
        return 2;
    }
    auto config = band::load_band_config(args->config);
    if (!config) {
        std::fprintf(stderr, "tzg-band-sim: %s\n", config.error().text().c_str());
        return 2;
    }
    std::map<std::string, bt::SimFaults> scenario;
    if (!args->scenario.empty()) {
        auto parsed = common::json::parse(read_file(args->scenario));
        if (!parsed || !parsed->is_object()) {
            std::fprintf(stderr, "tzg-band-sim: the scenario is not a JSON object\n");
            return 2;
        }
        for (const auto& [id, switches] : parsed->as_object()) {
            std::string error;
            auto faults = bt::SimFaults::from_json(common::json::to_string(switches), &error);
            if (!faults) {
                std::fprintf(stderr, "tzg-band-sim: band %s: %s\n", std::string(id).c_str(), error.c_str());
                return 2;
            }
            scenario[std::string(id)] = std::move(*faults);
        }
    }
    std::map<std::string, std::shared_ptr<bt::SimBand>> bands;
    std::vector<std::shared_ptr<bt::SimBand>> listed;
    for (const auto& device : config->bands) {
        const auto address = band::ble::parse_address(device.address);
        const auto key = band::parse_auth_key(device);
        if (!address || !key) continue;  // the session reports it as the product would
        auto sim = bt::SimBand::make(bt::SimBandConfig{
            .address = *address, .key = *key, .protocol = device.protocol, .faults = scenario[device.id]});
        bands[device.id] = sim;
        listed.push_back(sim);
    }

    // Signals are taken by one thread; every thread made from here on blocks them.
    sigset_t stops;
    sigemptyset(&stops);
    sigaddset(&stops, SIGTERM);
    sigaddset(&stops, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stops, nullptr);

    testing::FakeApp app(std::nullopt);
    auto log = std::make_shared<WriteLog>(args->write_log);
    const std::string config_path = args->config;
    GatewayOptions options;
    options.address = "127.0.0.1:" + args->port;
    options.central = [listed](boost::asio::any_io_executor) -> std::shared_ptr<band::ble::Central> {
        auto adapter = std::make_shared<bt::SimAdapter>(listed);
        return std::make_shared<bt::SimCentral>(std::vector<std::shared_ptr<band::ble::Adapter>>{adapter});
    };
    options.environment = [config_path](std::string_view name) -> std::optional<std::string> {
        if (name == "TEZGARO_BAND_CONFIG") return config_path;
        return band::process_environment()(name);
    };
    auto slot = app.states().band.connection;
    const std::string token_out = args->token_out;
    options.on_listening = [slot, token_out](const boost::asio::ip::tcp::endpoint&) {
        if (auto connection = slot->get()) write_token(token_out, connection->token);
    };
    options.session.wall = [] { return std::chrono::system_clock::now(); };
    auto gateway = BandGateway::run_band_gateway(app, std::move(options));

    std::atomic<bool> done{false};
    std::thread logger([&] {
        while (!done) {
            log->catch_up(bands);
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        log->catch_up(bands);
    });
    std::thread input([&] {
        std::string line;
        while (std::getline(std::cin, line)) {
            // On the gateway's loop: the sessions read the bands' switches there.
            if (!line.empty()) gateway->post([line, &bands] { control(line, bands); });
        }
    });
    input.detach();  // a read of the standard input cannot be called off; the process ends under it

    int signal = 0;
    sigwait(&stops, &signal);
    gateway->stop();
    done = true;
    logger.join();
    std::fflush(stdout);
    std::_Exit(0);
}
