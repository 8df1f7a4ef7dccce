/*
 * Waits for notifications until a deadline and picks out the answers of the legacy exchange. Each
 * public legacy wait supplies a matcher to one shared loop, which skips notices from other
 * characteristics and those the matcher does not recognise. A wait ends with an answer, a timeout
 * or a closed stream.
 */
#include "band/notices.hpp"

#include "band/diagnostics.hpp"
#include "band/texts.hpp"

#include "common/hex.hpp"

namespace band {

namespace {

// An answer starts with this byte, followed by the step it answers and a status: 10 03 01 reports
// success for step 3.
constexpr std::uint8_t ANSWER = 0x10;
constexpr std::uint8_t STEP_KEY = 0x01;
constexpr std::uint8_t STEP_RANDOM = 0x02;
constexpr std::uint8_t STEP_RESULT = 0x03;
constexpr std::uint8_t STATUS_SUCCESS = 0x01;
constexpr std::uint8_t STATUS_REJECTED = 0x04;

// The common frame of the legacy waits: the next notice of 0009 that `match` answers.
template <typename T, typename Match>
ble::Awaitable<Waited<T>> wait_legacy(ble::NotificationStream& stream, common::async::Clock clock, Deadline deadline,
                                      Match match) {
    for (;;) {
        // The same deadline is used on each turn, so skipped notices do not extend the wait.
        auto next = co_await next_notification(stream, clock, deadline);
        auto* received = std::get_if<ble::Notification>(&next);
        if (received == nullptr) co_return next.index() == 1 ? Waited<T>(Closed{}) : Waited<T>(TimedOut{});
        if (received->uuid != gatt::AUTH) continue;
        diag::emit(diag::TARGET_PROTOCOL, diag::Level::debug, text(Text::auth_notice),
                   {{"hex", common::to_hex(received->value)}});
        // An empty optional means "not my answer, keep waiting". For a bool answer the test below
        // looks at presence, not value, so a held false ends the wait as well.
        std::optional<T> answer = match(received->value);
        if (answer) co_return std::move(*answer);
    }
}

// The minimum of three bytes also lets the matchers read v[2] without a check of their own.
bool is_answer(const Bytes& v, std::uint8_t step) { return v.size() >= 3 && v[0] == ANSWER && v[1] == step; }

}  // namespace

ble::Awaitable<Waited<ble::Notification>> next_notification(ble::NotificationStream& stream, common::async::Clock clock,
                                                            Deadline deadline) {
    // The stream comes first, so that a notification already waiting is handled past the deadline.
    auto next = co_await common::async::select(common::async::Order::fixed, stream.branch(),
                                               common::async::deadline(clock, deadline));
    if (next.index() == 1) co_return TimedOut{};
    auto& received = std::get<0>(next);
    if (!received) co_return Closed{};
    co_return std::move(*received);
}

ble::Awaitable<Waited<bool>> wait_key_ack(ble::NotificationStream& stream, common::async::Clock clock,
                                          Deadline deadline) {
    return wait_legacy<bool>(stream, clock, deadline, [](const Bytes& v) -> std::optional<bool> {
        if (!is_answer(v, STEP_KEY)) return std::nullopt;
        // Any status but success counts as a refusal here, while the wait for the auth result
        // skips statuses it does not know.
        return v[2] == STATUS_SUCCESS;
    });
}

ble::Awaitable<Waited<Bytes>> wait_random_number(ble::NotificationStream& stream, common::async::Clock clock,
                                                 Deadline deadline) {
    return wait_legacy<Bytes>(stream, clock, deadline, [](const Bytes& v) -> std::optional<Bytes> {
        // A random-number answer with another status is not reported as a refusal: the wait goes
        // on and may end as a timeout.
        if (!is_answer(v, STEP_RANDOM) || v[2] != STATUS_SUCCESS) return std::nullopt;
        // Returns what follows the header, which may be empty; checking the length is left to the
        // caller.
        return Bytes(v.begin() + 3, v.end());
    });
}

ble::Awaitable<Waited<bool>> wait_auth_result(ble::NotificationStream& stream, common::async::Clock clock,
                                              Deadline deadline) {
    return wait_legacy<bool>(stream, clock, deadline, [](const Bytes& v) -> std::optional<bool> {
        if (!is_answer(v, STEP_RESULT)) return std::nullopt;
        if (v[2] == STATUS_SUCCESS) return true;
        if (v[2] == STATUS_REJECTED) return false;
        return std::nullopt;
    });
}

}  // namespace band
