/*
 * Keeps one optional password in memory behind a mutex and serves it over a GET and a PUT handler
 * that share the same slot. A PUT passes the size, shape and length checks before it touches the
 * slot, so a refused request changes nothing. A GET copies the value out under the lock and builds
 * its JSON afterwards.
 */
#include "lan_inpos/inpos_password.hpp"

#include "inpos/records.hpp"

#include <common/json.hpp>
#include <common/record.hpp>

#include <boost/json/object.hpp>

namespace tezgaro::lan_inpos {

namespace server = dorvikdb::server;

std::optional<std::string> InposPasswordSlot::get() const {
    std::lock_guard lock(mutex_);
    return password_;
}

void InposPasswordSlot::set(std::optional<std::string> password) {
    // Done before locking and storing, so a reader sees either no password or a non-empty one.
    if (password && password->empty()) password.reset();
    std::lock_guard lock(mutex_);
    password_ = std::move(password);
}

boost::asio::awaitable<server::Reply> get_inpos_password(const InposPasswordSlot& slot) {
    const std::optional<std::string> password = slot.get();
    boost::json::object body;
    body["password"] = password ? boost::json::value(*password) : boost::json::value(nullptr);
    server::Reply reply = server::json_reply(200, body);
    reply.headers.set("cache-control", "no-store");
    co_return reply;
}

boost::asio::awaitable<server::Reply> put_inpos_password(InposPasswordSlot& slot, server::Request& request,
                                                         server::Context& context) {
    // The size is checked before any parsing; a body of exactly 4096 bytes still passes.
    if (context.body_too_large || request.body.size() > INPOS_BODY_LIMIT) co_return server::Reply{.status = 413};
    // The record also reads a positional array; this endpoint takes the object form only.
    const auto parsed = common::json::parse(request.body);
    if (!parsed || !parsed->is_object()) co_return server::Reply{.status = 400};
    auto body = common::json::decode<inpos::InposBody>(request.body);
    if (!body) co_return server::Reply{.status = 400};
    if (body->password && body->password->size() > INPOS_PASSWORD_LIMIT) co_return server::Reply{.status = 400};
    // A missing or null password arrives here as none and clears the slot.
    slot.set(std::move(body->password));
    co_return server::json_text_reply(200, R"({"ok":true})");
}

// Each handler holds its own share of the slot, because the coroutines take it only by reference.
InposHandlers inpos_handlers(std::shared_ptr<InposPasswordSlot> slot) {
    return {
        .get = [slot](server::Request&, server::Context&) { return get_inpos_password(*slot); },
        .put = [slot](server::Request& request,
                      server::Context& context) { return put_inpos_password(*slot, request, context); },
    };
}

}  // namespace tezgaro::lan_inpos
