// Calls through the real dispatcher on a headless application, waiting for the reply.
#pragma once

#include "commands/dispatch.hpp"
#include "common/json.hpp"
#include "lib/headless_app.hpp"

#include <boost/json/string.hpp>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::bridge_testing {

// One reply, its JSON written in stored member order: "resolve <json>" or "reject <json>".
class ReplySlot {
public:
    commands::Responder responder() {
        return [this](bool resolved, boost::json::value value) {
            std::lock_guard lock(m_);
            ++count_;
            text_ = std::string(resolved ? "resolve " : "reject ") +
                common::json::to_string(value, common::json::MemberOrder::as_stored);
            cv_.notify_all();
        };
    }
    std::string wait() {
        std::unique_lock lock(m_);
        cv_.wait(lock, [&] { return count_ > 0; });
        return text_;
    }
    int count() {
        std::lock_guard lock(m_);
        return count_;
    }

private:
    std::mutex m_;
    std::condition_variable cv_;
    int count_ = 0;     // guarded by m_
    std::string text_;  // guarded by m_
};

inline commands::CommandPayload payload(std::string_view json) {
    auto value = common::json::parse(json);
    if (!value) throw std::runtime_error("test payload is not JSON");
    return std::move(*value);
}

// The reply to one call, or the shell's refusal of an unknown name.
inline std::string call_payload(const commands::CommandBodies& bodies, commands::AppHandle& app, std::string_view name,
                                commands::CommandPayload body) {
    auto slot = std::make_shared<ReplySlot>();
    commands::Invocation invocation{std::string(name), std::move(body), slot->responder()};
    if (!commands::dispatch_command(bodies, app, invocation)) {
        return "unknown " + commands::unknown_command_text(name);
    }
    return slot->wait();
}

inline std::string call(const commands::CommandBodies& bodies, commands::AppHandle& app, std::string_view name,
                        std::string_view json = "{}") {
    return call_payload(bodies, app, name, payload(json));
}

inline commands::CommandResult text_result(std::string text) { return boost::json::value(boost::json::string(text)); }

}  // namespace tezgaro::bridge_testing
