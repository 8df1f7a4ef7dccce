// Reading a command's arguments from the payload the shell hands over. A refused argument stops the command
// before its body runs, with a plain text, not a CommandError.
#pragma once

#include "common/record.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace tezgaro::commands {

// A call whose payload came as raw bytes instead of a JSON object.
struct RawPayload {
    std::string bytes;
};

using CommandPayload = std::variant<boost::json::value, RawPayload>;

struct ArgumentName {
    std::string_view command;
    std::string_view key;
};

// "invalid args `key` for command `command`: reason"
std::string argument_refusal(ArgumentName name, std::string_view reason);

namespace detail {

// The argument's value; none when the key is missing. A raw payload is refused.
std::expected<const boost::json::value*, std::string> find_argument(const CommandPayload& payload, ArgumentName name);

template <class T>
std::expected<T, std::string> read_argument_value(const boost::json::value& value, ArgumentName name) {
    auto record = common::json::decode_value<T>(value);
    if (!record) return std::unexpected(argument_refusal(name, record.error().text()));
    return std::move(*record);
}

}  // namespace detail

// A required argument: a missing key is refused; null is read as the record (and refused by it).
template <class T>
std::expected<T, std::string> read_argument(const CommandPayload& payload, ArgumentName name) {
    TRY_ASSIGN(value, detail::find_argument(payload, name));
    if (value == nullptr) {
        return std::unexpected(argument_refusal(
            name, "command " + std::string(name.command) + " missing required key " + std::string(name.key)));
    }
    return detail::read_argument_value<T>(*value, name);
}

// An optional argument: a missing key or null gives none.
template <class T>
std::expected<std::optional<T>, std::string> read_optional_argument(const CommandPayload& payload, ArgumentName name) {
    TRY_ASSIGN(value, detail::find_argument(payload, name));
    if (value == nullptr || value->is_null()) return std::optional<T>();
    TRY_ASSIGN(record, detail::read_argument_value<T>(*value, name));
    return std::optional<T>(std::move(record));
}

}  // namespace tezgaro::commands
