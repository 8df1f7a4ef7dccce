/*
 * Connects the front end's printer commands to the send, status, allow-list and discovery code.
 * Each body reads its arguments by position, calls the matching function and returns JSON or a
 * command error. Sending and status checks work on a copy of the allow-list, while setting or
 * loading the list holds the write lock. The bodies must be attached by name before the commands
 * can reach them, and the saved list is loaded by a separate start-up call.
 */
#include "printer/printer_commands.hpp"

#include "commands/replies.hpp"
#include "printer/allowlist.hpp"
#include "printer/discovery_private.hpp"
#include "printer/printer_error.hpp"
#include "printer/raw_send.hpp"

#include <exception>
#include <expected>
#include <mutex>
#include <type_traits>

namespace tezgaro::printer {

namespace {

commands::PrinterAllowlist& allowlist_of(commands::CommandCall& call) {
    return *call.app.states().printer_allowlist.allowlist;
}

// A printer failure as the front end receives it: the failure's code and detail.
commands::CommandError command_error(PrinterError error) {
    return commands::CommandError{std::string(commands::error_code(error.code())), std::move(error.detail)};
}

// Changes only the error type and moves a value through. The void case needs its own branch
// because there is no value to dereference.
template <class T>
std::expected<T, commands::CommandError> as_command(std::expected<T, PrinterError> result) {
    if (!result) return std::unexpected(command_error(std::move(result.error())));
    if constexpr (std::is_void_v<T>) {
        return {};
    } else {
        return std::move(*result);
    }
}

// Runs a blocking body; what it throws is the body's own failure, under the command's error code.
template <class F>
commands::CommandResult caught(PrinterFailure failure, std::string_view command, F&& body) {
    try {
        // Failures returned by the body pass through untouched; only exceptions are translated, so
        // none derived from the body's work leaves this function.
        return std::forward<F>(body)();
    } catch (const std::exception& e) {
        return std::unexpected(command_error(printer_error(failure, command, e.what())));
    } catch (...) {
        return std::unexpected(command_error(printer_error(failure, command, "unknown failure")));
    }
}

commands::CommandResult printer_send(commands::CommandCall& call) {
    return caught(PrinterFailure::worker_failed, "printer_send", [&]() -> commands::CommandResult {
        const auto& payload = call.args.get<PrinterSendPayload>(0);
        // The list is copied before the send begins, so a slow printer does not keep others from
        // changing the list.
        TRY(as_command(send_raw_bytes(payload, copy_allowlist(allowlist_of(call)))));
        return boost::json::value(nullptr);
    });
}

commands::CommandResult printer_status(commands::CommandCall& call) {
    return caught(PrinterFailure::worker_failed, "printer_status", [&]() -> commands::CommandResult {
        TRY_ASSIGN(reachable,
                   as_command(printer_reachable(call.args.get<std::string>(0), call.args.get<uint16_t>(1),
                                                STATUS_TIMEOUT, copy_allowlist(allowlist_of(call)))));
        return boost::json::value(reachable);
    });
}

commands::CommandResult printer_allowlist_set(commands::CommandCall& call) {
    auto& allowlist = allowlist_of(call);
    // Held until the count is read, because saving expects the write lock and the reply must
    // describe the list just stored.
    std::unique_lock lock(allowlist.lock);
    save_printer_allowlist(allowlist, call.args.get<std::vector<std::string>>(0));
    return boost::json::value(static_cast<uint64_t>(allowlist.hosts.size()));
}

commands::CommandResult printer_discover(commands::CommandCall& call) {
    return caught(PrinterFailure::discovery_worker_failed, {}, [&]() -> commands::CommandResult {
        const auto budget = discovery_budget(call.args.get<std::optional<uint64_t>>(0));
        // Fresh sources are made for each run, and the call blocks this thread until discovery
        // ends.
        TRY_ASSIGN(printers, as_command(discover_printers(budget, system_discovery_sources(call.app.executor()))));
        return common::json::encode_value(printers);
    });
}

}  // namespace

void attach_printer_bodies(commands::CommandBodies& bodies) {
    bodies.attach("printer_send", printer_send);
    bodies.attach("printer_status", printer_status);
    bodies.attach("printer_allowlist_set", printer_allowlist_set);
    bodies.attach("printer_discover", printer_discover);
}

void load_printer_allowlist_at_start(commands::AppHandle& app) {
    auto folder = app.app_data_dir();
    // Without a data folder the list and its path stay as they are; as long as no path is set,
    // saving changes only the list in memory.
    if (!folder) return;
    auto& allowlist = *app.states().printer_allowlist.allowlist;
    std::unique_lock lock(allowlist.lock);
    load_printer_allowlist(allowlist, *folder / ALLOWLIST_FILE_NAME);
}

}  // namespace tezgaro::printer
