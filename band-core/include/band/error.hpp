// The gateway's one error value: a message and the messages of its causes, outermost first. Its display text
// is the chain joined by ": ", as logs and replies show it.
#pragma once

#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace band {

struct Error {
    std::string message;
    std::vector<std::string> causes;

    // The message and every cause, joined by ": ".
    std::string text() const {
        std::string out = message;
        for (const auto& cause : causes) {
            out += ": ";
            out += cause;
        }
        return out;
    }

    // `message` with `cause` (and its own causes) behind it.
    static Error wrap(std::string message, Error cause) {
        Error out{std::move(message), {}};
        out.causes.reserve(cause.causes.size() + 1);
        out.causes.push_back(std::move(cause.message));
        for (auto& c : cause.causes) out.causes.push_back(std::move(c));
        return out;
    }
};

template <typename T>
using Result = std::expected<T, Error>;

inline std::unexpected<Error> fail(std::string message) { return std::unexpected(Error{std::move(message), {}}); }
inline std::unexpected<Error> fail(std::string message, Error cause) {
    return std::unexpected(Error::wrap(std::move(message), std::move(cause)));
}

}  // namespace band
