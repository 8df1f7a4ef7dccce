#include "band/session_loop.hpp"

#include "band/auth.hpp"
#include "band/diagnostics.hpp"
#include "band/executor.hpp"
#include "band/texts.hpp"

#include "moving_deadline.hpp"

#include "common/async/select.hpp"
#include "common/text.hpp"

#include <boost/asio/any_completion_handler.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/bind_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <utility>

namespace band {

namespace {

namespace a = common::async;

std::string t(Text id) { return std::string(text(id)); }

struct Connection {
    std::shared_ptr<ble::Peripheral> peripheral;
    // Shared with the actions, which may outlive the connection, instead of copied into each.
    std::shared_ptr<const ble::CharacteristicSet> characteristics;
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
    co_return Connection{std::move(*found), std::make_shared<const ble::CharacteristicSet>(std::move(*set))};
}

// The stream of device events, or none when the band lacks 0010 or refuses it (nothing is logged then).
ble::Awaitable<NotificationStream> listen_for_events(Connection& c) {
    auto events = find_characteristic(*c.characteristics, gatt::DEVICE_EVENTS);
    if (!events) co_return NotificationStream{};
    auto subscribed = co_await c.peripheral->subscribe(*events);
    if (!subscribed) co_return NotificationStream{};
    auto stream = co_await c.peripheral->notifications();
    if (!stream) co_return NotificationStream{};
    co_return std::move(*stream);
}

// One coroutine's wait for a hand-off from another on the same executor. wake() resumes a waiting coroutine in
// place, without a turn of the loop; one that is not waiting finds its next wait over.
class Baton {
public:
    ble::Awaitable<void> wait() {
        if (woken_) {
            woken_ = false;
            co_return;
        }
        co_await boost::asio::async_initiate<decltype(boost::asio::use_awaitable), void()>(
            [this](auto handler) { waiter_.emplace(std::move(handler)); }, boost::asio::use_awaitable);
    }

    void wake() {
        if (!waiter_) {
            woken_ = true;
            return;
        }
        auto waiter = std::move(*waiter_);
        waiter_.reset();
        std::move(waiter)();
    }

private:
    std::optional<boost::asio::any_completion_handler<void()>> waiter_;
    bool woken_ = false;
};

// What a serving session waits for, kept armed from one wait to the next: a wake-up that came for a source
// which did not win stays armed for the next wait instead of being cancelled and armed again, and one moving
// deadline serves both the idle check and the action's limit. Everything here runs on the session's executor.
class Waits : public std::enable_shared_from_this<Waits> {
public:
    Waits(a::Clock clock, boost::asio::any_io_executor executor) : clock_(std::move(clock)), executor_(executor) {}

    void start() {
        deadline_ = std::make_shared<detail::MovingDeadline>(clock_, [weak = weak_from_this()] {
            if (auto self = weak.lock()) self->wake();
        });
    }

    const a::Clock& clock() const { return clock_; }
    const boost::asio::any_io_executor& executor() const { return executor_; }

    void deadline(a::Clock::time_point at) { deadline_->set(at, executor_); }

    void watch_requests(a::Receiver<SessionRequest>& requests) {
        if (requests_armed_) return;
        requests_armed_ = true;
        requests.async_wait_ready(boost::asio::bind_executor(executor_, [self = shared_from_this()](auto) {
            self->requests_armed_ = false;
            self->wake();
        }));
    }

    // Streams change with the connection: a wait armed on an earlier one only wakes.
    void watch_stream(NotificationStream& stream, std::uint64_t connection) {
        if (stream_armed_for_ == connection) return;
        stream_armed_for_ = connection;
        stream.async_wait_ready(boost::asio::bind_cancellation_slot(
            stream_stop_.slot(), boost::asio::bind_executor(executor_, [self = shared_from_this(), connection](auto) {
                if (self->stream_armed_for_ == connection) self->stream_armed_for_.reset();
                self->wake();
            })));
    }

    // The stream's wait would otherwise stay queued as long as the band's side keeps the stream, and with it
    // the loop's work.
    void unwatch_stream() {
        if (stream_armed_for_) stream_stop_.emit(boost::asio::cancellation_type::terminal);
        stream_armed_for_.reset();
    }

    // The session is over: nothing of it may keep the loop running.
    void stop() {
        unwatch_stream();
        deadline_->stop();
    }

    // Until the next wake-up since the last wait; at once when one came in between.
    ble::Awaitable<void> wait() { return baton_.wait(); }
    // Called on the session's executor, also from the session's own action runner.
    void wake() { baton_.wake(); }

private:
    a::Clock clock_;
    boost::asio::any_io_executor executor_;
    std::shared_ptr<detail::MovingDeadline> deadline_;
    Baton baton_;
    bool requests_armed_ = false;
    std::optional<std::uint64_t> stream_armed_for_;
    boost::asio::cancellation_signal stream_stop_;
};

// Calls `f` however the scope is left.
template <typename F>
class OnExit {
public:
    explicit OnExit(F f) : f_(std::move(f)) {}
    OnExit(const OnExit&) = delete;
    OnExit& operator=(const OnExit&) = delete;
    ~OnExit() { f_(); }

private:
    F f_;
};

// Carries out one connection's actions, one at a time, as a coroutine of its own beside the session, so that
// a band that never answers is left behind with it (and asked to stop) rather than waited for. The session
// and the runner hand the action and its outcome to each other directly, without a turn of the loop. What the
// actions use lives here: a runner left behind may outlive the connection.
struct ActionRunner {
    ActionRunner(const Connection& c, ExecuteOptions o, std::shared_ptr<Waits> w)
        : peripheral(c.peripheral), characteristics(c.characteristics), options(std::move(o)), session(std::move(w)) {}

    std::shared_ptr<ble::Peripheral> peripheral;
    std::shared_ptr<const ble::CharacteristicSet> characteristics;
    ExecuteOptions options;
    std::shared_ptr<Waits> session;
    boost::asio::cancellation_signal stop;
    Baton work;
    std::optional<BandAction> action;  // handed over, not taken yet
    bool busy = false;
    bool finished = false;  // the outcome below is the last action's
    std::optional<Result<void>> result;
    std::exception_ptr failure;
    bool closed = false;
};

// No more actions: an idle runner ends (on a later turn, not inside the caller), a busy one is asked to stop.
void close_runner(const std::shared_ptr<ActionRunner>& r) {
    r->closed = true;
    if (r->busy) {
        r->stop.emit(boost::asio::cancellation_type::terminal);
        return;
    }
    boost::asio::post(r->session->executor(), [r] { r->work.wake(); });
}

ble::Awaitable<void> run_actions(std::shared_ptr<ActionRunner> r) {
    for (;;) {
        while (!r->action && !r->closed) co_await r->work.wait();
        if (r->closed) break;
        const BandAction action = std::move(*r->action);
        r->action.reset();
        r->busy = true;
        try {
            r->result = co_await execute_action(*r->peripheral, *r->characteristics, action, r->options);
        } catch (...) {
            r->failure = std::current_exception();
        }
        r->busy = false;
        r->finished = true;
        r->session->wake();
    }
}

std::shared_ptr<ActionRunner> start_runner(const SessionParts& s, const Connection& c, Waits& waits) {
    ExecuteOptions options{s.options.clock, s.options.timings};
    // A write limit no shorter than the action's never ends an action first (the action's, set before it, is
    // checked first), so the write goes without one of its own.
    if (options.timings.gatt_write >= options.timings.action_limit) options.timings.gatt_write = a::Clock::duration::max();
    auto runner = std::make_shared<ActionRunner>(c, std::move(options), waits.shared_from_this());
    // The completion keeps the runner, and with it the signal its slot belongs to, until the coroutine is gone.
    boost::asio::co_spawn(waits.executor(), run_actions(runner),
                          boost::asio::bind_cancellation_slot(runner->stop.slot(), [runner](std::exception_ptr) {}));
    return runner;
}

// The action under the session's limit, the limit checked first: at the very instant both end, the band did
// not answer in time.
ble::Awaitable<std::optional<Result<void>>> run_action(const SessionParts& s, ActionRunner& runner, BandAction action,
                                                       Waits& waits) {
    const auto deadline = a::saturating_add(s.options.clock.now(), s.options.timings.action_limit);
    waits.deadline(deadline);
    runner.finished = false;
    runner.result.reset();
    runner.failure = nullptr;
    runner.action = std::move(action);
    runner.work.wake();
    for (;;) {
        if (waits.clock().now() >= deadline) co_return std::nullopt;
        if (runner.finished) {
            if (runner.failure) std::rethrow_exception(runner.failure);
            co_return std::move(runner.result);
        }
        co_await waits.wait();
    }
}

void set_connected(SessionParts& s, bool value) {
    if (s.connected.receiver_count() > 0) s.connected.send(value);
}

// What one wait of the serving session brought.
struct Next {
    enum class Kind { request, requests_ended, notification, stream_ended, idle } kind;
    std::optional<SessionRequest> request;
    std::optional<ble::Notification> notification;
};

// Steps 6 to 9.
ble::Awaitable<Served> serve(SessionParts& s, Connection& c, Waits& waits, std::uint64_t connection) {
    NotificationStream stream = co_await listen_for_events(c);
    bool listening = stream.valid();
    diag::emit(diag::TARGET_SESSION, diag::Level::info, text(Text::session_ready),
               {{"band", s.band.id}, {"olay_dinleme", listening ? "true" : "false"}});
    set_connected(s, true);
    const OnExit unwatch([&waits] { waits.unwatch_stream(); });
    auto runner = start_runner(s, c, waits);
    const OnExit closing([&runner] { close_runner(runner); });
    const auto& clock = s.options.clock;
    for (;;) {
        // A new idle limit for every wait; a wake-up that brings nothing does not renew it.
        const auto idle_at = a::saturating_add(clock.now(), s.options.timings.idle_check);
        waits.deadline(idle_at);
        std::optional<Next> next;
        for (;;) {
            // The three in turn, from a random one, so that neither requests nor events starve.
            const std::size_t first = a::detail::random_start(3);
            for (std::size_t k = 0; k < 3 && !next; ++k) {
                switch ((first + k) % 3) {
                    case 0:
                        if (auto r = s.requests.try_recv()) {
                            next = Next{Next::Kind::request, std::move(*r), std::nullopt};
                        } else if (r.error() == a::TryRecvErrc::closed) {
                            next = Next{Next::Kind::requests_ended, std::nullopt, std::nullopt};
                        }
                        break;
                    case 1:
                        if (!listening) break;
                        if (auto n = stream.try_next()) {
                            next = Next{Next::Kind::notification, std::nullopt, std::move(*n)};
                        } else if (n.error() == a::TryRecvErrc::closed) {
                            next = Next{Next::Kind::stream_ended, std::nullopt, std::nullopt};
                        }
                        break;
                    default:
                        if (clock.now() >= idle_at) next = Next{Next::Kind::idle, std::nullopt, std::nullopt};
                }
            }
            if (next) break;
            waits.watch_requests(s.requests);
            if (listening) waits.watch_stream(stream, connection);
            co_await waits.wait();
        }
        switch (next->kind) {
            case Next::Kind::requests_ended:
                co_return Served::ended;
            case Next::Kind::request: {
                auto& request = *next->request;
                auto outcome = co_await run_action(s, *runner, std::move(request.action), waits);
                if (!outcome) {
                    request.reply.send(std::unexpected(SessionError::of(SessionErrorKind::TimedOut)));
                    co_return Served::torn_down;
                }
                if (!*outcome) {
                    request.reply.send(std::unexpected(SessionError::failed(outcome->error().text())));
                    co_return Served::torn_down;
                }
                request.reply.send(SessionReply{});
                break;
            }
            case Next::Kind::stream_ended:
                listening = false;  // the connection ended; the idle check will notice
                break;
            case Next::Kind::notification:
                if (next->notification->uuid != gatt::DEVICE_EVENTS) break;
                publish_device_event(s.band.id, next->notification->value, *s.recent_events, s.events,
                                     s.options.wall());
                // An event is taken without a wait: without this turn of the loop a stream full of them kept
                // the thread from the senders whose requests were answered, and none could ask again until the
                // stream was empty.
                co_await boost::asio::post(waits.executor(), boost::asio::use_awaitable);
                break;
            case Next::Kind::idle: {
                auto still = co_await c.peripheral->is_connected();
                if (still && *still) break;
                diag::emit(diag::TARGET_SESSION, diag::Level::warn, text(Text::connection_lost),
                           {{"band", s.band.id}});
                co_return Served::torn_down;
            }
        }
    }
}

ble::Awaitable<void> session_loop(SessionParts& s) {
    auto waits = std::make_shared<Waits>(s.options.clock, co_await boost::asio::this_coro::executor);
    waits->start();
    const OnExit stop([&waits] { waits->stop(); });
    std::uint64_t connections = 0;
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
        if (co_await serve(s, *connection, *waits, ++connections) == Served::ended) co_return;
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
