// Waiter calls: the label and the time limit, the targets, the fan-out with its first acceptance, and the
// registry through which a repeated call_id gets the first call's reply instead of ringing the bands again.
#include "api/api.hpp"

#include "band/call_wait.hpp"
#include "band/diagnostics.hpp"

#include "common/text.hpp"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>

namespace band::api {

namespace {

BandCallResult call_failed(std::string error) {
    return BandCallResult{false, std::nullopt, std::nullopt, std::move(error)};
}

BandCallResult call_done(std::string_view result, std::optional<std::string> accepted_by = std::nullopt) {
    return BandCallResult{true, std::string(result), std::move(accepted_by), std::nullopt};
}

// Connection state is looked at once, here. Each target holds the session's handle, so the list
// stays usable while the call waits.
std::vector<CallTarget> connected_bands(const SessionMap& sessions) {
    std::vector<CallTarget> targets;
    for (const auto& [id, handle] : sessions) {
        if (handle->is_connected()) targets.push_back(CallTarget{id, handle});
    }
    return targets;
}

// Waits for the first call's reply, or for its end without one.
boost::asio::awaitable<BandCallResult> joined(CallReceiver receiver) {
    for (;;) {
        // Must be read before the value. If the sender is already gone, no later reply can come,
        // so an empty value is final. Read the other way round, a reply sent between the two reads
        // would be reported as a cancelled call.
        const bool alive = receiver.sender_alive();
        if (auto reply = receiver.borrow_and_update()) co_return std::move(*reply);
        if (!alive) co_return call_failed(std::string(text(ApiText::call_cancelled)));
        co_await receiver.async_wait_ready(boost::asio::use_awaitable);
    }
}

}  // namespace

// Cuts by characters, not bytes: end moves on by one UTF-8 sequence per count, so a multi-byte
// letter is not split. The max with 1 keeps the loop moving where no sequence length can be given.
std::string table_label(std::string_view table) {
    const std::string_view trimmed = common::trim(table);
    std::size_t end = 0;
    for (std::size_t count = 0; end < trimmed.size() && count < TABLE_LABEL_LENGTH; ++count)
        end += std::max<std::size_t>(1, common::utf8_sequence_length(trimmed, end));
    return std::string(trimmed.substr(0, std::min(end, trimmed.size())));
}

// A missing limit becomes the default, and one out of range moves to the nearest bound instead of
// being refused.
std::uint64_t call_seconds(std::optional<std::uint64_t> requested) {
    return std::clamp(requested.value_or(DEFAULT_CALL_SECONDS), MIN_CALL_SECONDS, MAX_CALL_SECONDS);
}

// Expects m_ to be held by the caller. Age runs from the registration, not from the reply.
void CallRegistryImpl::prune_calls() {
    const auto now = clock_.now();
    std::erase_if(calls_, [&](const auto& entry) { return now - entry.second.registered >= CALL_KEPT; });
}

// Lookup and insertion share one lock, so of two simultaneous requests with the same call_id
// exactly one gets the sender and rings; the other gets a receiver.
JoinOrRegister CallRegistryImpl::join_or_register_call(const std::string& call_id) {
    std::lock_guard lock(m_);
    prune_calls();
    if (const auto it = calls_.find(call_id); it != calls_.end()) return it->second.reply;
    CallSender sender(std::nullopt);
    // The registry keeps only a receiving end. If it held a sender too, joined() could not notice
    // that the first call had ended without a reply.
    calls_.emplace(call_id, Entry{clock_.now(), sender.subscribe()});
    return sender;
}

std::size_t CallRegistryImpl::size() const {
    std::lock_guard lock(m_);
    return calls_.size();
}

boost::asio::awaitable<BandCallResult> run_waiter_call(const SessionMap& sessions, CallRequest request) {
    const std::string label = table_label(request.table);
    if (label.empty()) co_return call_failed(std::string(text(ApiText::empty_table)));
    const std::uint64_t seconds = call_seconds(request.timeout_sec);

    std::vector<CallTarget> targets;
    // Without an id, or with "*", the call goes to the bands connected now. A band named by id is
    // taken without asking whether it is connected.
    if (!request.id || *request.id == "*") {
        targets = connected_bands(sessions);
    } else if (const auto it = sessions.find(*request.id); it != sessions.end()) {
        targets.push_back(CallTarget{it->first, it->second});
    } else {
        co_return call_failed(std::string(text(ApiText::unknown_band)) + *request.id);
    }
    if (targets.empty()) co_return call_failed(std::string(text(ApiText::no_band_connected)));

    diag::emit(TARGET_API, diag::Level::info, text(ApiText::waiter_call),
               {{"table", label}, {"secs", std::to_string(seconds)}, {"bantlar", std::to_string(targets.size())}});

    std::optional<std::string> accepted_by;
    bool muted = false;
    std::optional<std::string> last_error;
    {
        // Answers are taken in the order the bands finish. Only an acceptance ends the loop early;
        // a muted band or a failure is noted and the others may still accept.
        CallFanOut fan_out(co_await boost::asio::this_coro::executor, targets, label, std::chrono::seconds(seconds));
        while (auto finished = co_await fan_out.next()) {
            if (!finished->result) {
                last_error = finished->id + ": " + finished->result.error().text();
            } else if (*finished->result == CallOutcome::accepted) {
                accepted_by = std::move(finished->id);
                break;
            } else if (*finished->result == CallOutcome::muted) {
                muted = true;
            }
        }
    }  // the waits still running stop here, before the other bands are told

    // The other targets are told to stop, including those that have already answered. Their
    // replies are ignored, since a band that cannot be reached does not undo the acceptance.
    if (accepted_by) {
        for (const auto& target : targets) {
            if (target.id == *accepted_by) continue;
            BandAction end = action::EndCall{};  // named: see post_notify
            (void)co_await target.handle->request(std::move(end));
        }
        co_return call_done("accepted", std::move(accepted_by));
    }
    // Without an acceptance, muted outranks an error and an error outranks the timeout: one muted
    // band and one failed band give "muted". Of several errors, the last to arrive is reported.
    if (muted) co_return call_done("muted");
    if (last_error) co_return call_failed(std::move(*last_error));
    co_return call_done("timeout");
}

boost::asio::awaitable<BandCallResult> post_call(GatewayState state, CallRequest request) {
    // Without a call_id there is nothing to recognise a repeat by, so each such request rings the
    // bands.
    if (!request.call_id) co_return co_await run_waiter_call(*state.sessions, std::move(request));
    auto joined_or_registered = state.calls->join_or_register_call(*request.call_id);
    if (auto* receiver = std::get_if<CallReceiver>(&joined_or_registered)) {
        diag::emit(TARGET_API, diag::Level::info, text(ApiText::repeated_call), {{"call_id", *request.call_id}});
        co_return co_await joined(std::move(*receiver));
    }
    // Dropped before the reply is out, the sender goes with the value still empty: the joiners hear it.
    CallSender sender = std::move(std::get<CallSender>(joined_or_registered));
    BandCallResult reply = co_await run_waiter_call(*state.sessions, std::move(request));
    // The value outlives the sender in the registry's receiver. A repeat that comes after this
    // call has finished still gets the reply, until prune_calls() drops the entry.
    sender.send(reply);
    co_return reply;
}

}  // namespace band::api

namespace band {

std::shared_ptr<CallRegistry> make_call_registry(common::async::Clock clock) {
    return std::make_shared<CallRegistry>(clock);
}

}  // namespace band
