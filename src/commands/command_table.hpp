// The shape of the 45 commands of the front-end bridge as data: name, arguments in reading order, result, kind and
// reply form. The rows themselves are commands/table/, above the folders whose records they name; bodies are
// attached separately (commands/dispatch.hpp), each by the module that builds it.
#pragma once

#include "commands/arguments.hpp"
#include "commands/replies.hpp"
#include "common/record.hpp"

#include <any>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::commands {

// Where a body runs and when its reply is sent.
enum class CommandKind {
    inline_call,     // in the dispatcher, on the calling (main) thread, replied before it returns
    sync,            // in a wrapper of its own on the calling thread, replied before the dispatcher returns
    async,           // a coroutine on the runtime's executor, replied when it ends
    async_blocking,  // on the blocking pool, awaited by a coroutine on the executor
};

constexpr std::string_view kind_text(CommandKind kind) {
    switch (kind) {
        case CommandKind::inline_call:
            return "inline";
        case CommandKind::sync:
            return "sync";
        case CommandKind::async:
            return "async";
        case CommandKind::async_blocking:
            return "async, blocking";
    }
    return "";
}

// Reads one argument from the payload: the value as T, or as std::optional<T> for an optional argument.
using ArgumentReader = std::expected<std::any, std::string> (*)(const CommandPayload&, ArgumentName);

struct ArgumentSpec {
    std::string_view key;   // camelCase, as the front end sends it
    std::string_view type;  // "text", "u64", "i64", "port", "flag", "list of text" or a record's name
    bool optional = false;  // missing and null are both absent
    ArgumentReader read = nullptr;
};

struct CommandRow {
    std::string_view name;  // snake_case, 11 to 35 bytes
    std::span<const ArgumentSpec> arguments;
    std::string_view result;  // what a success answers, as the front end reads it
    CommandKind kind;
    ReplyForm form = ReplyForm::standard;
};

inline constexpr size_t COMMAND_COUNT = 45;
inline constexpr size_t SHORTEST_NAME = 11;
inline constexpr size_t LONGEST_NAME = 35;

// A table as the dispatcher reads it: the rows in table order (a row's index is the command's id) and the lookup
// of a name's row, none for a name that is not the table's.
struct CommandTable {
    std::span<const CommandRow, COMMAND_COUNT> rows;
    std::optional<size_t> (*find)(std::string_view name);
};

namespace detail {

template <class T>
constexpr std::string_view argument_type_name() {
    if constexpr (std::is_same_v<T, std::string>) {
        return "text";
    } else if constexpr (std::is_same_v<T, uint64_t>) {
        return "u64";
    } else if constexpr (std::is_same_v<T, int64_t>) {
        return "i64";
    } else if constexpr (std::is_same_v<T, uint16_t>) {
        return "port";
    } else if constexpr (std::is_same_v<T, bool>) {
        return "flag";
    } else if constexpr (std::is_same_v<T, std::vector<std::string>>) {
        return "list of text";
    } else {
        return common::json::table_of<T>().name;
    }
}

template <class T>
std::expected<std::any, std::string> read_required_any(const CommandPayload& payload, ArgumentName name) {
    TRY_ASSIGN(value, read_argument<T>(payload, name));
    return std::any(std::move(value));
}

template <class T>
std::expected<std::any, std::string> read_optional_any(const CommandPayload& payload, ArgumentName name) {
    TRY_ASSIGN(value, read_optional_argument<T>(payload, name));
    return std::any(std::move(value));
}

}  // namespace detail

template <class T>
constexpr ArgumentSpec required_argument(std::string_view key) {
    return {.key = key, .type = detail::argument_type_name<T>(), .read = &detail::read_required_any<T>};
}

template <class T>
constexpr ArgumentSpec optional_argument(std::string_view key) {
    return {
        .key = key, .type = detail::argument_type_name<T>(), .optional = true, .read = &detail::read_optional_any<T>};
}

}  // namespace tezgaro::commands
