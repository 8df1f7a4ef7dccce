/*
 * Turns terminal requests into registry operations and their results into JSON replies. Bodies and
 * headers are read before the registry lock is taken, the operation runs under it, and the reply
 * is converted after it is released. The list and the revoke share serve_locked, while the
 * check-in and the registered list take the lock themselves and pairing is passed on with the
 * handle and a clock. Refusals travel as ordinary TerminalReply values, so every route ends in the
 * same conversion.
 */
#include "lan_terminals/terminal_routes.hpp"

#include "common/json.hpp"
#include "common/record.hpp"
#include "lan_terminals/check_in_private.hpp"
#include "lan_terminals/pairing_fields.hpp"
#include "lan_terminals/selections.hpp"

#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <mutex>

namespace tezgaro::lan_terminals {

namespace {

using dorvikdb::server::Context;
using dorvikdb::server::Reply;
using dorvikdb::server::Request;

const std::string& shown_name(const std::string& id, const TerminalRecord& record) {
    return record.name.empty() ? id : record.name;
}

// An absent text becomes null, so the key is present in the entry either way.
boost::json::value optional_text(const std::optional<std::string>& text) {
    return text ? boost::json::value(*text) : boost::json::value(nullptr);
}

// The fields are picked by hand, which keeps `keyHash` out of the replies; list_entry builds on
// this and adds two more.
boost::json::object revoke_entry(const std::string& id, const TerminalRecord& record) {
    return {{"terminalId", id},
            {"name", shown_name(id, record)},
            {"pairedAt", record.pairedAt},
            {"lastSeen", record.lastSeen}};
}

boost::json::object list_entry(const std::string& id, const TerminalRecord& record) {
    boost::json::object entry = revoke_entry(id, record);
    entry["deviceId"] = optional_text(record.deviceId);
    entry["appVersion"] = optional_text(record.appVersion);
    return entry;
}

// `entry` decides how much of each record is shown: list_entry for the list, revoke_entry for the
// answer to a revoke.
template <class Entry>
boost::json::array terminal_entries(const Terminals& terminals, Entry entry) {
    boost::json::array out;
    for (const auto& [id, record] : terminals) out.push_back(entry(id, record));
    return out;
}

Reply reply_of(const TerminalReply& reply) { return dorvikdb::server::json_reply(reply.status, reply.body); }

// The reply is taken by value because the coroutine starts only when awaited, after the caller's
// temporary is gone. The work that produced it was already done when the handler was called.
boost::asio::awaitable<Reply> answer(TerminalReply reply) { co_return reply_of(reply); }

// The body a pairing or check-in reads: none when the frame stopped reading it at the row's limit.
std::optional<std::string_view> limited_body(const Request& request, const Context& context) {
    // No body and an empty body stay distinct: the first means too large, the second is passed on
    // as empty text.
    if (context.body_too_large) return std::nullopt;
    return request.body;
}

std::optional<std::string> peer_address(const Context& context) {
    if (!context.peer) return std::nullopt;
    return context.peer->to_string();
}

// The coroutine keeps references, so the handler's own copy of the handle, the request and the
// context must outlive it.
boost::asio::awaitable<Reply> serve_check_in(const TerminalRegistryHandle& handle, const Request& request,
                                             const Context& context) {
    const PairAndCheckInBody body = read_pairing_body(limited_body(request, context));
    const std::optional<std::string_view> key = read_pairing_key(request.headers);
    TerminalReply reply;
    {
        // The block ends the lock before the reply is converted, and nothing inside it suspends,
        // so the mutex is never held across a wait.
        std::lock_guard lock(handle.mutex());
        // The time is read under the lock, so time spent waiting for the lock does not make it
        // older than the state it is applied to.
        reply = check_in(handle.registry(), body.terminalId, key, body.appVersion, handle.now());
    }
    co_return reply_of(reply);
}

// `operation` is taken by value and so lives in the coroutine's frame with whatever it captured;
// the handle is only referenced and must outlive the coroutine.
template <class Operation>
boost::asio::awaitable<Reply> serve_locked(const TerminalRegistryHandle& handle, Operation operation) {
    TerminalReply reply;
    {
        std::lock_guard lock(handle.mutex());
        reply = operation(handle.registry(), handle.now());
    }
    co_return reply_of(reply);
}

// The record also reads from an array in place of an object; an entry of this list must be an object.
std::optional<std::vector<RegisteredSatellite>> read_registered_list(std::string_view body) {
    auto entries = common::json::decode<std::vector<RegisteredSatellite>>(body);
    if (!entries) return std::nullopt;
    // The text is parsed a second time because the decoded records no longer show whether each
    // came from an object. An empty array passes and gives an empty list, which is not a refusal.
    const auto parsed = common::json::parse(body);
    if (!parsed || !parsed->is_array()) return std::nullopt;
    for (const boost::json::value& entry : parsed->get_array())
        if (!entry.is_object()) return std::nullopt;
    return std::move(*entries);
}

}  // namespace

TerminalReply list_terminals(TerminalRegistry& registry, int64_t now) {
    // The file is written only when the prune removed something; emptying the notices needs no
    // save, as they are held in memory only.
    if (registry.prune_stale(now)) registry.save();
    boost::json::array newly_paired;
    for (const NewlyPairedTerminal& notice : registry.newly_paired())
        newly_paired.push_back(
            {{"terminalId", notice.terminalId}, {"name", notice.name}, {"pairedAt", notice.pairedAt}});
    // The notices are cleared only after they have been copied into the reply's array.
    registry.newly_paired().clear();
    TerminalReply reply;
    reply.body["newlyPaired"] = std::move(newly_paired);
    reply.body["terminals"] = terminal_entries(registry.terminals(), list_entry);
    return reply;
}

TerminalReply revoke(TerminalRegistry& registry, std::string_view terminal_id, int64_t now) {
    // A malformed id is refused before anything is pruned, changed or saved.
    if (!is_terminal_id(terminal_id)) return terminal_refusal(lan_hub::HubError::TerminalIdInvalid);
    // The result is not needed, since the save below happens either way. A terminal stale enough
    // to be dropped here is then not found, and its revoke answers `removed` false.
    registry.prune_stale(now);
    const auto found = registry.terminals().find(terminal_id);
    const bool removed = found != registry.terminals().end();
    if (removed) registry.terminals().erase(found);
    // Without this, the next list would still announce the terminal just revoked as newly paired.
    std::erase_if(registry.newly_paired(),
                  [&](const NewlyPairedTerminal& notice) { return notice.terminalId == terminal_id; });
    registry.save();
    TerminalReply reply;
    reply.body["ok"] = true;
    reply.body["removed"] = removed;
    reply.body["terminals"] = terminal_entries(registry.terminals(), revoke_entry);
    return reply;
}

TerminalReply set_registered_satellites(const TerminalRegistryHandle& handle, std::string_view body) {
    // Reading the whole list before taking the lock keeps the parsing out of it and means a
    // refused body has touched nothing.
    auto entries = read_registered_list(body);
    if (!entries) return terminal_refusal(lan_hub::HubError::RegisteredListInvalid);
    // The size is taken before the list is moved away. It counts the entries received: of three
    // entries with one malformed token hash, set_registered keeps at most two, yet the count is 3.
    const size_t count = entries->size();
    {
        std::lock_guard lock(handle.mutex());
        handle.registry().set_registered(std::move(*entries));
    }
    TerminalReply reply;
    reply.body["ok"] = true;
    reply.body["count"] = count;
    return reply;
}

TerminalHandlers terminal_handlers(TerminalRegistryHandle handle, common::async::Clock clock) {
    // Each handler captures its own copy of the handle, and each copy shares ownership of the
    // slot, so the registry and its mutex live as long as any handler does.
    return {
        .registered_satellites = [handle](Request& request,
                                          Context&) { return answer(set_registered_satellites(handle, request.body)); },
        .pair =
            [handle, clock](Request& request, Context& context) {
                // Pairing gets the handle instead of running under a lock taken here, because it
                // may wait for a fresh list and the lock must not be held meanwhile.
                return handle_pair(
                    handle, clock,
                    pair_request(peer_address(context), request.headers, limited_body(request, context)));
            },
        .check_in = [handle](Request& request, Context& context) { return serve_check_in(handle, request, context); },
        .list = [handle](Request&, Context&) { return serve_locked(handle, list_terminals); },
        .revoke =
            [handle](Request&, Context& context) {
                // The id is captured here because serve_locked gives the operation only the
                // registry and the time.
                return serve_locked(handle, [id = context.param("terminal_id")](TerminalRegistry& r, int64_t now) {
                    return revoke(r, id, now);
                });
            },
    };
}

}  // namespace tezgaro::lan_terminals
