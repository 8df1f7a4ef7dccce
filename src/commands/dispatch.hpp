// The command dispatcher: finds the row of a call, reads its arguments in table order and runs its body where
// the row's kind says. Every known call gets exactly one reply; an unknown name is left to the shell.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/arguments.hpp"
#include "commands/command_table.hpp"
#include "commands/replies.hpp"

#include <boost/asio/awaitable.hpp>

#include <any>
#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::commands {

// The arguments of one call as read, in the row's order: T for a required argument, std::optional<T> for an
// optional one.
class CommandArguments {
public:
    explicit CommandArguments(std::vector<std::any> values) : values_(std::move(values)) {}

    template <class T>
    const T& get(size_t index) const {
        const T* value = index < values_.size() ? std::any_cast<T>(&values_[index]) : nullptr;
        if (value == nullptr) type_mismatch(index);
        return *value;
    }

private:
    [[noreturn]] void type_mismatch(size_t index) const;

    std::vector<std::any> values_;
};

struct CommandCall {
    AppHandle& app;
    const CommandRow& row;
    CommandArguments args;
};

// A body run on the calling thread (inline, sync) or on the blocking pool (async, blocking).
using DirectBody = std::function<CommandResult(CommandCall&)>;
// A body run as a coroutine on the runtime's executor (async).
using AsyncBody = std::function<boost::asio::awaitable<CommandResult>(CommandCall)>;

// The bodies attached to the table's rows. A row without one rejects with `not_built`.
class CommandBodies {
public:
    explicit CommandBodies(CommandTable table) : table_(table) {}

    const CommandTable& table() const { return table_; }

    // Fatal for a name that is not the table's, a body of the wrong kind, or a second body for a row.
    void attach(std::string_view name, DirectBody body);
    void attach_async(std::string_view name, AsyncBody body);

    const DirectBody* direct(size_t row) const { return direct_[row] ? &direct_[row] : nullptr; }
    const AsyncBody* async(size_t row) const { return async_[row] ? &async_[row] : nullptr; }

private:
    // The row of `name`: asked with `async`, an async row; asked with any other kind, any row that is not async.
    // A body already attached there is fatal.
    size_t row_for(std::string_view name, CommandKind kind) const;

    CommandTable table_;
    std::array<DirectBody, COMMAND_COUNT> direct_;
    std::array<AsyncBody, COMMAND_COUNT> async_;
};

// One call as the shell hands it over.
struct Invocation {
    std::string name;
    CommandPayload payload;
    Responder reply;  // used exactly once
};

// Answers whether the name is one of the table's. A known call's reply is taken from `call` and answered (inline
// and sync ones before this returns); an unknown one leaves `call` untouched for the shell to reject.
bool dispatch_command(const CommandBodies& bodies, AppHandle& app, Invocation& call);

// The shell's refusal of a name that is not the table's: "Command NAME not found".
std::string unknown_command_text(std::string_view name);

// The rejection of a row without a body.
CommandError not_built_error(std::string_view command);

}  // namespace tezgaro::commands
