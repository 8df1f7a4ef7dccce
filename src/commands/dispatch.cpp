#include "commands/dispatch.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <optional>
#include <utility>

namespace tezgaro::commands {

namespace {

[[noreturn]] void fatal(const std::string& text) {
    std::fprintf(stderr, "%s\n", text.c_str());
    std::abort();
}

std::expected<CommandArguments, std::string> read_arguments(const CommandRow& row, const CommandPayload& payload) {
    std::vector<std::any> values;
    values.reserve(row.arguments.size());
    for (const ArgumentSpec& spec : row.arguments) {
        TRY_ASSIGN(value, spec.read(payload, ArgumentName{.command = row.name, .key = spec.key}));
        values.push_back(std::move(value));
    }
    return CommandArguments(std::move(values));
}

// What a body ended with: its result, or the text of the exception that ended it.
struct BodyOutcome {
    std::optional<CommandResult> result;
    std::string failure;
};

BodyOutcome run_caught(const DirectBody& body, CommandCall& call) {
    try {
        return BodyOutcome{.result = body(call)};
    } catch (const std::exception& e) {
        return BodyOutcome{.failure = e.what()};
    } catch (...) {
        return BodyOutcome{.failure = "bilinmeyen hata"};
    }
}

void answer(PendingReply& reply, BodyOutcome outcome) {
    if (outcome.result) {
        reply.finish(std::move(*outcome.result));
    } else {
        reply.task_failed(outcome.failure);
    }
}

// The pool's work item; a named type, not a lambda, because it is built inside a coroutine.
struct BlockingWork {
    const DirectBody* body;
    CommandCall call;
    BodyOutcome operator()() { return run_caught(*body, call); }
};

boost::asio::awaitable<void> run_blocking(const DirectBody* body, CommandCall call, PendingReply reply) {
    common::async::BlockingPool& pool = call.app.blocking_pool();
    BlockingWork work{body, std::move(call)};
    auto outcome = co_await pool.run(std::move(work));
    if (!outcome) {
        reply.task_failed(TASK_CANCELLED);
        co_return;
    }
    answer(reply, std::move(*outcome));
}

boost::asio::awaitable<void> run_async(const AsyncBody* body, CommandCall call, PendingReply reply) {
    BodyOutcome outcome;
    try {
        outcome.result.emplace(co_await (*body)(std::move(call)));
    } catch (const std::exception& e) {
        outcome.failure = e.what();
    } catch (...) {
        outcome.failure = "bilinmeyen hata";
    }
    answer(reply, std::move(outcome));
}

}  // namespace

void CommandArguments::type_mismatch(size_t index) const {
    fatal("command argument " + std::to_string(index) + " read as a type its row does not give");
}

size_t CommandBodies::row_for(std::string_view name, CommandKind kind) const {
    const auto row = table_.find(name);
    if (!row) fatal("a body attached to " + std::string(name) + ", which is not a command");
    const bool row_async = table_.rows[*row].kind == CommandKind::async;
    if (row_async != (kind == CommandKind::async)) fatal("a body of the wrong kind attached to " + std::string(name));
    if (direct_[*row] || async_[*row]) fatal("a second body attached to " + std::string(name));
    return *row;
}

void CommandBodies::attach(std::string_view name, DirectBody body) {
    direct_[row_for(name, CommandKind::sync)] = std::move(body);
}

void CommandBodies::attach_async(std::string_view name, AsyncBody body) {
    async_[row_for(name, CommandKind::async)] = std::move(body);
}

std::string unknown_command_text(std::string_view name) { return "Command " + std::string(name) + " not found"; }

CommandError not_built_error(std::string_view command) {
    return CommandError{std::string(error_code("not_built")), std::string(command) + " komutu bu derlemede henüz yok."};
}

bool dispatch_command(const CommandBodies& bodies, AppHandle& app, Invocation& invocation) {
    const auto index = bodies.table().find(invocation.name);
    if (!index) return false;
    const CommandRow& row = bodies.table().rows[*index];
    PendingReply reply(std::move(invocation.reply), row.name, row.form);
    auto args = read_arguments(row, invocation.payload);
    if (!args) {
        reply.refuse(std::move(args.error()));
        return true;
    }
    CommandCall call{app, row, std::move(*args)};
    if (row.kind == CommandKind::async) {
        const AsyncBody* body = bodies.async(*index);
        if (body == nullptr) {
            reply.finish(std::unexpected(not_built_error(row.name)));
            return true;
        }
        boost::asio::co_spawn(app.executor(), run_async(body, std::move(call), std::move(reply)),
                              boost::asio::detached);
        return true;
    }
    const DirectBody* body = bodies.direct(*index);
    if (body == nullptr) {
        reply.finish(std::unexpected(not_built_error(row.name)));
    } else if (row.kind == CommandKind::async_blocking) {
        boost::asio::co_spawn(app.executor(), run_blocking(body, std::move(call), std::move(reply)),
                              boost::asio::detached);
    } else {
        answer(reply, run_caught(*body, call));
    }
    return true;
}

}  // namespace tezgaro::commands
