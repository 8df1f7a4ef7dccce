// tzg-fake-update-feed --cert FILE --key FILE --scenario FILE [--log FILE] [--port N]: serves the scenario over
// HTTPS on 127.0.0.1, prints the port on a line of its own, and runs until SIGTERM or SIGINT. The scenario file is
// read again for every request, so a test changes the replies by rewriting it; one that cannot be read keeps the
// last replies.
#include "common/file.hpp"
#include "lib/updater/tests/fake_feed.hpp"

#include <csignal>
#include <cstdio>
#include <exception>
#include <string>
#include <string_view>

int main(int argc, char** argv) {
    using namespace tezgaro::lib::updater::testing;
    std::string cert, key, scenario, log;
    int port = 0;
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string_view flag = argv[i];
        if (flag == "--cert") cert = argv[i + 1];
        else if (flag == "--key") key = argv[i + 1];
        else if (flag == "--scenario") scenario = argv[i + 1];
        else if (flag == "--log") log = argv[i + 1];
        else if (flag == "--port") port = std::stoi(argv[i + 1]);
    }
    if (cert.empty() || key.empty() || scenario.empty()) {
        std::fprintf(stderr,
                     "usage: tzg-fake-update-feed --cert FILE --key FILE --scenario FILE [--log FILE] [--port N]\n");
        return 2;
    }
    auto text = common::read_file(scenario);
    if (!text) {
        std::fprintf(stderr, "tzg-fake-update-feed: %s\n", text.error().text().c_str());
        return 1;
    }
    auto routes = read_scenario(*text, std::filesystem::path(scenario).parent_path());
    if (!routes) {
        std::fprintf(stderr, "tzg-fake-update-feed: %s\n", routes.error().c_str());
        return 1;
    }
    // Blocked before the server's thread starts, so only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGTERM);
    sigaddset(&stop, SIGINT);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);
    try {
        FakeFeed feed(cert, key, *routes,
                      log.empty() ? std::nullopt : std::optional<std::filesystem::path>(log),
                      static_cast<uint16_t>(port));
        feed.set_route_source([scenario, last = std::move(*routes)]() mutable {
            if (auto text = common::read_file(scenario)) {
                if (auto read = read_scenario(*text, std::filesystem::path(scenario).parent_path())) last = *read;
            }
            return last;
        });
        std::printf("%u\n", static_cast<unsigned>(feed.port()));
        std::fflush(stdout);
        int received = 0;
        sigwait(&stop, &received);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "tzg-fake-update-feed: %s\n", e.what());
        return 1;
    }
    return 0;
}
