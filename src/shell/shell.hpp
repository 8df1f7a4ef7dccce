// The desktop shell on GTK 3 and WebKitGTK: the program's start-up and its event loop.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"
#include "lib/app_context.hpp"
#include "lib/assembly.hpp"
#include "lib/facility_calls.hpp"
#include "lib/setup.hpp"

#include <functional>

namespace tezgaro::shell {

struct RunOptions {
    // Builds the application context on the large-stack thread; the placeholder page until the front end is
    // generated into the program.
    std::function<lib::AppContext()> build_context = lib::make_app_context;
    // The command bodies: the program's own, on the program's hub; the test build puts its own hub behind them.
    std::function<commands::CommandBodies()> make_bodies = [] { return lib::make_command_bodies(); };
    lib::SetupServices services = lib::built_in_setup_services();
    // The test build's extra facility, made once the application exists; absent in the program.
    std::function<lib::ExtraFacility(commands::AppHandle&)> extra_facility;
};

inline constexpr size_t CONTEXT_STACK = 8'388'608;  // 8 MiB
inline constexpr int FATAL_EXIT = 101;

// Runs the program: 0 for a second copy that handed over, the event loop's end otherwise; FATAL_EXIT when
// start-up fails. The loop ends when the window closes, on SIGTERM or SIGINT, or after a restart has started
// the new copy; the primary service is stopped then, and every running command has ended before anything it
// uses goes.
int run(int argc, char** argv, RunOptions options = {});

}  // namespace tezgaro::shell
