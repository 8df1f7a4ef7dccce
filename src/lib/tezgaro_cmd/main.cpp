// tezgaro-cmd: runs commands of the front-end bridge on a headless application, in the order given, and prints
// each reply and event as one line. Exit status 0 when every call was answered, 2 on a usage error.
#include "lib/assembly.hpp"
#include "lib/headless_app.hpp"
#include "lib/tezgaro_cmd/call_loop.hpp"
#include "lib/tezgaro_cmd/cmd_arguments.hpp"

#include <cstdio>
#include <mutex>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    using namespace tezgaro::app;
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    auto steps = cmd::parse_cmd_arguments(args);
    if (!steps) {
        std::fprintf(stderr, "tezgaro-cmd: %s\n%.*s\n", steps.error().c_str(), static_cast<int>(cmd::USAGE.size()),
                     cmd::USAGE.data());
        return 2;
    }
    std::mutex output;
    const cmd::PrintLine print = [&output](std::string_view line) {
        std::lock_guard lock(output);
        std::fwrite(line.data(), 1, line.size(), stdout);
        std::fputc('\n', stdout);
        std::fflush(stdout);
    };
    const auto bodies = make_command_bodies();
    HeadlessApp app(HeadlessOptions{.on_event = [&print](std::string_view event, const boost::json::value& payload) {
        print(cmd::event_line(event, payload));
    }});
    cmd::run_steps(*steps, bodies, app, print);
    return 0;
}
