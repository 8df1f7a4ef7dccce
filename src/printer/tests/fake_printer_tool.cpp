// tzg-fake-printer: the test printer as a program for scripts and the front end's tests (not installed).
//   tzg-fake-printer [--mode capture|silent|paper-end|offline|cover-open|talk-back|stall|no-accept|refused]
//                    [--host H] [--port P] [--dir D]
// capture (or ready) answers the status requests ready, silent answers nothing, paper-end, offline and cover-open
// answer that state; stall accepts and never reads.
// Prints "listening PORT" once it listens and "job N SIZE" when a job is complete; ends on SIGINT or SIGTERM.
#include "testing/fake_printer.hpp"

#include <csignal>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace {

int usage(const char* text) {
    std::fprintf(stderr,
                 "tzg-fake-printer: %s\nusage: tzg-fake-printer [--mode MODE] [--host H] [--port P] [--dir D]\n", text);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace tezgaro::testing;
    FakePrinterOptions options;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    for (size_t i = 0; i < args.size(); i += 2) {
        if (i + 1 >= args.size()) return usage("an option without its value");
        const std::string value(args[i + 1]);
        if (args[i] == "--mode") {
            const auto mode = fake_printer_mode(value);
            if (!mode) return usage("unknown mode");
            options.mode = *mode;
        } else if (args[i] == "--host") {
            options.host = value;
        } else if (args[i] == "--port") {
            const unsigned long port = std::stoul(value);
            if (port > 65535) return usage("port out of range");
            options.port = static_cast<uint16_t>(port);
        } else if (args[i] == "--dir") {
            options.job_folder = value;
        } else {
            return usage("unknown option");
        }
    }
    std::mutex output;
    options.on_job = [&output](size_t number, size_t size) {
        std::lock_guard lock(output);
        std::printf("job %zu %zu\n", number, size);
        std::fflush(stdout);
    };
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);  // before any thread starts, so that all inherit it
    auto printer = FakePrinter::start(std::move(options));
    if (!printer) {
        std::fprintf(stderr, "tzg-fake-printer: %s\n", printer.error().c_str());
        return 1;
    }
    {
        std::lock_guard lock(output);
        std::printf("listening %u\n", static_cast<unsigned>((*printer)->port()));
        std::fflush(stdout);
    }
    int received = 0;
    sigwait(&signals, &received);
    return 0;
}
