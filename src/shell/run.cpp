#include "build_settings.hpp"
#include "common/thread.hpp"
#include "lib/assembly.hpp"
#include "lib/setup.hpp"
#include "shell/gtk_app_private.hpp"
#include "shell/shell.hpp"

#include <glib-unix.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <optional>
#include <string>

namespace tezgaro::shell {

namespace {

constexpr std::string_view AUTOMATION_FLAG = "--automation";

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::exit(FATAL_EXIT);
}

std::string working_folder() {
    std::error_code error;
    auto cwd = std::filesystem::current_path(error);
    return error ? std::string() : cwd.native();
}

// A stop heard before the loop runs (the context may be turned while the window is made) waits for the loop.
gboolean quit_when_running(gpointer) {
    if (gtk_main_level() == 0) return G_SOURCE_CONTINUE;
    gtk_main_quit();
    return G_SOURCE_REMOVE;
}

gboolean quit_loop(gpointer) {
    if (gtk_main_level() == 0) {
        g_idle_add(quit_when_running, nullptr);
    } else {
        gtk_main_quit();
    }
    return G_SOURCE_CONTINUE;
}

struct SecondInstanceJob {
    GtkApp* app;
    lib::DeepLinks* links;
    lib::SecondInstanceMessage message;
};

}  // namespace

int run(int argc, char** argv, RunOptions options) {
    const auto launch = lib::current_launch(argc, argv);
    const bool automation = std::find(launch.argv.begin() + (launch.argv.empty() ? 0 : 1), launch.argv.end(),
                                      AUTOMATION_FLAG) != launch.argv.end();

    // Single instance first: a second copy hands over and ends before any state, hook or service exists.
    auto claimed =
        lib::claim_single_instance(lib::InstanceOptions{.folder = lib::instance_folder(build_settings::IDENTIFIER)},
                                   lib::SecondInstanceMessage{launch.argv, working_folder()});
    if (!claimed) fatal("Uygulama başlatılırken bir hata oluştu: " + claimed.error());
    if (std::holds_alternative<lib::ForwardedToFirst>(*claimed)) return 0;
    auto instance = std::move(std::get<std::unique_ptr<lib::FirstInstance>>(*claimed));

    // What the commands and the window use is made before the shell and so outlives it: the shell's end waits
    // for every running command, which may still read the bodies, the context or the deep links.
    lib::DeepLinks links(std::string(build_settings::DEEP_LINK_SCHEME), launch.argv);
    const auto bodies = options.make_bodies();
    std::optional<lib::AppContext> context;
    std::optional<lib::ExtraFacility> extra;

    // The managed states, then the facilities, the setup hook and the dispatcher.
    GtkApp shell(launch, std::move(instance), automation);
    // Heard from now on; what they bring waits in the main context until the loop runs, after the setup hook.
    shell.hear_other_copies([&shell, &links](lib::SecondInstanceMessage message) {
        auto* job = new SecondInstanceJob{&shell, &links, std::move(message)};
        g_main_context_invoke(
            nullptr,
            [](gpointer data) -> gboolean {
                std::unique_ptr<SecondInstanceJob> job(static_cast<SecondInstanceJob*>(data));
                job->app->on_second_instance(job->message, *job->links);
                return G_SOURCE_REMOVE;
            },
            job);
    });

    try {
        auto built = common::run_on_thread("app-context", CONTEXT_STACK, options.build_context);
        if (!built) fatal("unable to create thread with 8MiB stack: " + built.error().message());
        context.emplace(std::move(*built));
    } catch (const std::exception& e) {
        fatal(std::string("Oluşturulan uygulama bağlamı kurulurken başarısız oldu: ") + e.what());
    } catch (...) {
        fatal("Oluşturulan uygulama bağlamı kurulurken başarısız oldu");
    }

    if (!gtk_init_check(&argc, &argv)) fatal("Uygulama başlatılırken bir hata oluştu: ekran açılamadı");
    // A service stop or a logout ends the program as a closed window does. Heard before the window shows: a stop
    // that comes once the window is seen, before the loop runs, waits for the loop and still ends in order.
    for (const int stop_signal : {SIGTERM, SIGINT}) g_unix_signal_add(stop_signal, quit_loop, nullptr);
    lib::setup_application(shell, links, options.services, lib::epoch_ms_now());
    if (options.extra_facility) extra.emplace(options.extra_facility(shell));
    shell.open_main_window(*context, bodies, extra ? &*extra : nullptr);
    gtk_main();
    shell.shut_down();
    return 0;
}

}  // namespace tezgaro::shell
