#include "band/session_loop.hpp"

#include "band/auth.hpp"
#include "band/diagnostics.hpp"
#include "band/executor.hpp"
#include "band/texts.hpp"

#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/text.hpp"

#include <boost/asio/this_coro.hpp>

#include <chrono>
#include <exception>

namespace band {

namespace {

namespace a = common::async;

std::string t(Text id) { return std::string(text(id)); }

struct Connection {
    std::shared_ptr<ble::Peripheral> peripheral;
    ble::CharacteristicSet characteristics;
};

enum class Served { ended, torn_down };

bool address_matches(const std::string& seen, const std::string& address, const std::optional<std::string>& mac) {
    return common::equal_ignoring_ascii_case(seen, address) ||
        (mac && common::equal_ignoring_ascii_case(seen, *mac));
}

// Steps 1 to 3: the key, the search, the connection with its authentication.
ble::Awaitable<Result<Connection>> attempt(SessionParts& s) {
    auto key = parse_auth_key(s.band);
    if (!key) co_return std::unexpected(std::move(key.error()));
    diag::emit(diag::TARGET_BLE, diag::Level::info, text(Text::searching), {{"band", s.band.id}});
    auto found = co_await find_peripheral(*s.adapter, s.band.address, s.band.mac, s.options);
    if (!found) co_return fail(text(Text::band_not_found, s.band.id), std::move(found.error()));
    const AuthOptions auth{s.options.clock, s.options.timings};
    auto set = co_await connect_and_authenticate(**found, *key, s.band.protocol, s.band.auth_flags, auth);
    if (!set) co_return std::unexpected(std::move(set.error()));
    co_return Connection{std::move(*found), std::move(*set)};
}

// The stream of device events, or none when the band lacks 0010 or refuses it (nothing is logged then).
ble::Awaitable<NotificationStream> listen_for_events(Connection& c) {
    auto events = find_characteristic(c.characteristics, gatt::DEVICE_EVENTS);
    if (!events) co_return NotificationStream{};
    auto subscribed = co_await c.peripheral->subscribe(*events);
    if (!subscribed) co_return NotificationStream{};
    auto stream = co_await c.peripheral->notifications();
    if (!stream) co_return NotificationStream{};
    co_return std::move(*stream);
}

// The action under the session's limit, the limit checked first: at the very instant both end, the band did
// not answer in time.
ble::Awaitable<std::optional<Result<void>>> run_action(const SessionParts& s, const Connection& c,
                                                       BandAction action) {
    auto work = [](std::shared_ptr<ble::Peripheral> p, ble::CharacteristicSet set, BandAction act,
                   ExecuteOptions o) -> ble::Awaitable<Result<void>> {
        co_return co_await execute_action(*p, set, act, o);
    };
    const ExecuteOptions options{s.options.clock, s.options.timings};
    auto executor = co_await boost::asio::this_coro::executor;
    auto task = a::spawn(executor, work(c.peripheral, c.characteristics, std::move(action), options));
    const auto deadline = a::saturating_add(s.options.clock.now(), s.options.timings.action_limit);
    auto first = co_await a::select(a::Order::fixed, a::deadline(s.options.clock, deadline), a::finished(task));
    if (first.index() == 0) co_return std::nullopt;
    co_return std::move(std::get<1>(first));
}

void set_connected(SessionParts& s, bool value) {
    if (s.connected.receiver_count() > 0) s.connected.send(value);
}

// Steps 6 to 9.
ble::Awaitable<Served> serve(SessionParts& s, Connection& c) {
    NotificationStream stream = co_await listen_for_events(c);
    bool listening = stream.valid();
    diag::emit(diag::TARGET_SESSION, diag::Level::info, text(Text::session_ready),
               {{"band", s.band.id}, {"olay_dinleme", listening ? "true" : "false"}});
    set_connected(s, true);
    // Without events the wait still names a stream, one that never delivers and takes no part.
    std::optional<a::Sender<ble::Notification>> silent;
    if (!listening) {
        auto ends = a::make_channel<ble::Notification>(1);
        silent.emplace(std::move(ends.sender));
        stream = NotificationStream(std::move(ends.receiver));
    }
    for (;;) {
        auto next = co_await a::select(a::Order::random, a::recv(s.requests), a::when(listening, stream.branch()),
                                       a::sleep(s.options.clock, s.options.timings.idle_check));
        if (next.index() == 0) {
            auto request = std::move(std::get<0>(next));
            if (!request) co_return Served::ended;
            auto outcome = co_await run_action(s, c, std::move(request->action));
            if (!outcome) {
                request->reply.send(std::unexpected(SessionError::of(SessionErrorKind::TimedOut)));
                co_return Served::torn_down;
            }
            if (!*outcome) {
                request->reply.send(std::unexpected(SessionError::failed(outcome->error().text())));
                co_return Served::torn_down;
            }
            request->reply.send(SessionReply{});
        } else if (next.index() == 1) {
            auto notification = std::move(std::get<1>(next));
            if (!notification) {
                listening = false;  // the connection ended; the idle check will notice
                continue;
            }
            if (notification->uuid != gatt::DEVICE_EVENTS) continue;
            publish_device_event(s.band.id, notification->value, *s.recent_events, s.events, s.options.wall());
        } else {
            auto still = co_await c.peripheral->is_connected();
            if (still && *still) continue;
            diag::emit(diag::TARGET_SESSION, diag::Level::warn, text(Text::connection_lost), {{"band", s.band.id}});
            co_return Served::torn_down;
        }
    }
}

ble::Awaitable<void> session_loop(SessionParts& s) {
    for (;;) {
        auto connection = co_await attempt(s);
        if (!connection) {
            diag::emit(diag::TARGET_SESSION, diag::Level::warn, text(Text::attempt_failed),
                       {{"band", s.band.id}, {"error", connection.error().text()}});
            // Whatever is queued now is answered; a closed queue is just an empty one here.
            while (auto queued = s.requests.try_recv()) {
                queued->reply.send(std::unexpected(SessionError::of(SessionErrorKind::NotConnected)));
            }
            co_await s.options.clock.sleep_for(s.options.timings.retry_pause);
            continue;
        }
        if (co_await serve(s, *connection) == Served::ended) co_return;
        set_connected(s, false);
        (void)co_await connection->peripheral->disconnect();
        co_await s.options.clock.sleep_for(s.options.timings.retry_pause);
    }
}

}  // namespace

ble::Awaitable<Result<std::shared_ptr<ble::Peripheral>>> find_peripheral(ble::Adapter& adapter, std::string address,
                                                                        std::optional<std::string> mac,
                                                                        const SessionOptions& options) {
    auto started = co_await adapter.start_scan();
    if (!started) co_return fail(t(Text::scan_failed), std::move(started.error()));
    const auto& clock = options.clock;
    const auto deadline = a::saturating_add(clock.now(), options.timings.search_window);
    for (;;) {
        auto known = co_await adapter.peripherals();
        if (!known) co_return fail(t(Text::list_failed), std::move(known.error()));
        for (auto& p : *known) {
            bool match = common::equal_ignoring_ascii_case(ble::address_text(p->address()), address);
            if (!match) {
                auto props = co_await p->properties();
                if (props && *props && (*props)->address) match = address_matches(*(*props)->address, address, mac);
            }
            if (match) {
                (void)co_await adapter.stop_scan();
                co_return p;
            }
        }
        if (clock.now() >= deadline) {
            (void)co_await adapter.stop_scan();
            const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(options.timings.search_window);
            co_return fail(text(Text::not_seen, address, seconds.count()));
        }
        co_await clock.sleep_for(options.timings.list_pause);
    }
}

ble::Awaitable<void> run_band_session(SessionParts parts) {
    std::string failure;
    try {
        co_await session_loop(parts);
        co_return;
    } catch (const std::exception& e) {
        failure = e.what();
    } catch (...) {
        failure = "?";
    }
    diag::emit(diag::TARGET_SESSION, diag::Level::error, text(Text::session_fault),
               {{"band", parts.band.id}, {"error", failure}});
}

}  // namespace band
