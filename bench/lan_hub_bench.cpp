// A restart of the hub on its folder while 100 kept-alive connections sit idle (the stop closes them, the start
// waits until they have let go of the store) beside a first start on a fresh folder, which creates the store.
#include "backend/mod.hpp"
#include "testing/loopback_socket.hpp"

#include <benchmark/benchmark.h>

#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace {

namespace backend = tezgaro::backend;
namespace lan_hub = tezgaro::lan_hub;

struct Folder {
    std::filesystem::path path;
    Folder() {
        std::string name = (std::filesystem::temp_directory_path() / "tezgaro-bench-XXXXXX").string();
        if (::mkdtemp(name.data()) == nullptr) std::abort();
        path = name;
    }
    ~Folder() { std::filesystem::remove_all(path); }
};

backend::LanHubDeps quiet() {
    backend::LanHubDeps deps;
    deps.log = [](backend::HubLogStream, std::string_view) {};
    return deps;
}

lan_hub::LanHubStartOptions options() {
    return {.bind_host = "127.0.0.1", .terminal_secret = "bench-secret-0123456789"};
}

void start_or_fail(benchmark::State& state, lan_hub::LanServer& server, const std::filesystem::path& folder) {
    if (!backend::start_lan_hub(server, folder, 0, options(), quiet())) state.SkipWithError("start failed");
}

// A connection that has had one request answered and stays open.
int kept_alive(uint16_t port) {
    const int fd = tezgaro::testing::connect_ipv4("127.0.0.1", port);
    if (fd < 0) std::abort();
    constexpr std::string_view REQUEST = "GET / HTTP/1.1\r\nHost: hub\r\n\r\n";
    if (::send(fd, REQUEST.data(), REQUEST.size(), MSG_NOSIGNAL) < 0) std::abort();
    char reply[1024];
    if (::recv(fd, reply, sizeof(reply), 0) <= 0) std::abort();
    return fd;
}

void BM_RestartWith100IdleConnections(benchmark::State& state) {
    Folder folder;
    lan_hub::LanServer server;
    start_or_fail(state, server, folder.path);
    for (auto _ : state) {
        state.PauseTiming();
        std::vector<int> idle;
        for (int i = 0; i < 100; ++i) idle.push_back(kept_alive(*backend::lan_hub_port(server)));
        state.ResumeTiming();
        start_or_fail(state, server, folder.path);  // a start stops the running hub first
        state.PauseTiming();
        for (int fd : idle) ::close(fd);
        state.ResumeTiming();
    }
    backend::stop_lan_hub(server);
}
BENCHMARK(BM_RestartWith100IdleConnections)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_FirstStartOnAFreshFolder(benchmark::State& state) {
    std::unique_ptr<Folder> folder;
    std::unique_ptr<lan_hub::LanServer> server;
    for (auto _ : state) {
        state.PauseTiming();
        server.reset();
        folder = std::make_unique<Folder>();
        server = std::make_unique<lan_hub::LanServer>();
        state.ResumeTiming();
        start_or_fail(state, *server, folder->path);
        state.PauseTiming();
        backend::stop_lan_hub(*server);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_FirstStartOnAFreshFolder)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
