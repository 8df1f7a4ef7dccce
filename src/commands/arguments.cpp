#include "commands/arguments.hpp"

namespace tezgaro::commands {

std::string argument_refusal(ArgumentName name, std::string_view reason) {
    std::string out = "invalid args `";
    out.append(name.key);
    out.append("` for command `");
    out.append(name.command);
    out.append("`: ");
    out.append(reason);
    return out;
}

namespace detail {

std::expected<const boost::json::value*, std::string> find_argument(const CommandPayload& payload, ArgumentName name) {
    const auto* value = std::get_if<boost::json::value>(&payload);
    if (value == nullptr) {
        return std::unexpected(argument_refusal(name,
                                                "command " + std::string(name.command) + " expected a value for key " +
                                                    std::string(name.key) + " but the IPC call used a bytes payload"));
    }
    const auto* object = value->if_object();
    return object != nullptr ? object->if_contains(name.key) : nullptr;
}

}  // namespace detail

}  // namespace tezgaro::commands
