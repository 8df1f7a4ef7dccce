/*
 * Runs a list of parsed steps one after another on the calling thread and prints the outcome of
 * each call as a line of text. A call goes to the command dispatcher with a callback that fills a
 * shared slot, and the thread sleeps until the slot is filled. A later step therefore sees the
 * effects of the calls before it. Deep-link and shell steps print nothing through the line
 * printer, and a failed call does not stop the run.
 */
#include "lib/tezgaro_cmd/call_loop.hpp"

#include "common/json.hpp"
#include "lib/handoff.hpp"
#include "network/host_name.hpp"

#include <boost/json/string.hpp>

#include <spawn.h>
#include <sys/wait.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>

// Handed to posix_spawnp so that the shell inherits this process's environment.
extern char** environ;

namespace tezgaro::lib::tezgaro_cmd {

namespace {

struct Answer {
    std::mutex m;
    std::condition_variable cv;
    std::optional<std::pair<bool, boost::json::value>> reply;  // guarded by m
};

// One call, waited for until it is answered.
std::pair<bool, boost::json::value> call(const commands::CommandBodies& bodies, commands::AppHandle& app,
                                         std::string name, commands::CommandPayload payload) {
    // Shared between this function and the callback, because the callback may still be inside
    // notify_all or unlocking when the waiting thread wakes and returns.
    auto answer = std::make_shared<Answer>();
    commands::Invocation invocation{std::move(name), std::move(payload),
                                    [answer](bool resolved, boost::json::value value) {
                                        std::lock_guard lock(answer->m);
                                        answer->reply.emplace(resolved, std::move(value));
                                        answer->cv.notify_all();
                                    }};
    if (!commands::dispatch_command(bodies, app, invocation)) {
        // The shell's own answer to a name that is not a command.
        return {false, boost::json::string(commands::unknown_command_text(invocation.name))};
    }
    std::unique_lock lock(answer->m);
    // The reply may already be there when the wait begins, since a command can answer during
    // dispatch; the predicate covers that and spurious wake-ups. There is no time limit, so a
    // command that never answers stops the run here.
    answer->cv.wait(lock, [&] { return answer->reply.has_value(); });
    return std::move(*answer->reply);
}

// Waits for the command to end but drops its exit status, so a failing command does not affect the
// steps after it.
void run_shell_command(const std::string& command) {
    // argv needs writable characters, so each word gets a string of its own that lives until the
    // spawn has returned.
    std::string sh = "sh";
    std::string flag = "-c";
    std::string text = command;
    char* argv[] = {sh.data(), flag.data(), text.data(), nullptr};
    pid_t pid = 0;
    if (posix_spawnp(&pid, "sh", nullptr, nullptr, argv, environ) != 0) return;
    int status = 0;
    // A signal can interrupt the wait; without the retry the next step could start while the
    // command is still running.
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
}

}  // namespace

// No line break is added; that is left to the printer. The value 1 gives "resolve 1" or "reject
// 1".
std::string reply_line(bool resolved, const boost::json::value& value) {
    std::string line = resolved ? "resolve " : "reject ";
    common::json::write(line, value, common::json::MemberOrder::as_stored);
    return line;
}

// The name goes in as it is, without quotes or escaping, so a reader can split at the second space
// only if the name has none.
std::string event_line(std::string_view event, const boost::json::value& payload) {
    std::string line = "event ";
    line.append(event);
    line.push_back(' ');
    common::json::write(line, payload, common::json::MemberOrder::as_stored);
    return line;
}

void run_steps(std::span<const Step> steps, const commands::CommandBodies& bodies, commands::AppHandle& app,
               const PrintLine& print) {
    for (const Step& step : steps) {
        if (const auto* c = std::get_if<CallStep>(&step)) {
            auto [resolved, value] = call(bodies, app, c->name, c->payload);
            print(reply_line(resolved, value));
        } else if (const auto* b = std::get_if<BytesCallStep>(&step)) {
            // Only the name comes from the command line, so the command gets an empty raw payload.
            auto [resolved, value] = call(bodies, app, b->name, commands::RawPayload{});
            print(reply_line(resolved, value));
        } else if (const auto* d = std::get_if<DeepLinkStep>(&step)) {
            on_deep_link_event(app, d->payload);
        } else if (const auto* e = std::get_if<ExecStep>(&step)) {
            run_shell_command(e->command);
        } else if (std::holds_alternative<PrintHostNameStep>(step)) {
            print(network::local_host_name());
        }
    }
}

}  // namespace tezgaro::lib::tezgaro_cmd
