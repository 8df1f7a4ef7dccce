#include "mobile_update/mobile_update.hpp"

#include "commands/table/command_table.hpp"

namespace tezgaro::mobile_update {

namespace {

commands::CommandResult refuse(const Refusal& refusal) {
    return std::unexpected(
        commands::CommandError{std::string(commands::error_code(refusal.code)), std::string(refusal.detail)});
}

}  // namespace

void attach_mobile_update_bodies(commands::CommandBodies& bodies) {
    for (const Refusal& refusal : REFUSALS) {
        const auto row = commands::find_command(refusal.command);
        if (row && commands::command_rows()[*row].kind == commands::CommandKind::async) {
            bodies.attach_async(refusal.command,
                                [&refusal](commands::CommandCall) -> boost::asio::awaitable<commands::CommandResult> {
                                    co_return refuse(refusal);
                                });
        } else {
            bodies.attach(refusal.command, [&refusal](commands::CommandCall&) { return refuse(refusal); });
        }
    }
}

}  // namespace tezgaro::mobile_update
