// The 45 rows of the front-end bridge, in the order its table lists them.
#pragma once

#include "commands/command_table.hpp"

#include <cstddef>
#include <optional>
#include <span>
#include <string_view>

namespace tezgaro::commands {

// The rows in table order; a row's index is the command's id.
std::span<const CommandRow, COMMAND_COUNT> command_rows();

// The row's index, or none for a name that is not the table's (compared as bytes, with case).
std::optional<size_t> find_command(std::string_view name);

// The rows and their lookup, for the dispatcher.
CommandTable command_table();

}  // namespace tezgaro::commands
