// Who may hold a connection. A connection is judged by the heads it sends, never by when it came or from where:
// every new one gets a shared place without a key, and moves to a kept place once its caller shows a valid key.
// When the shared places are full, a newcomer that has sent bytes takes the place of the connection that has
// waited silently the longest for a head (from the address that holds the most such places first); one that
// has sent nothing waits for a place to come free, behind those that spoke, and is closed at its first head's
// deadline. So a device that only opens sockets, from one address or many, loopback included, is served after
// everyone who speaks, and cannot keep a caller with a key from being heard.
#pragma once

#include "dorvikdb/server/server.hpp"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

namespace dorvikdb::server {

class Admission;

// Nothing waits unread on the socket: a caller that has said nothing (yet).
bool nothing_unread(boost::asio::ip::tcp::socket& socket);

// One connection's place; given back when it is destroyed. Used by its session alone.
class ConnectionPlace {
public:
    using Clock = std::chrono::steady_clock;
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&&) = delete;
    ~ConnectionPlace();

    // When the connection was accepted: its first head's deadline counts from here, waiting included.
    Clock::time_point arrived() const { return arrived_; }
    // Whether the waits below matter: the connection holds a shared place without a key.
    bool watched() const { return watched_; }
    // The session waits for a head; `silent`: nothing of it has come yet, so another's may take the place.
    void awaiting_head(bool silent);
    // A head came whole: the connection is busy with a request until it waits for the next.
    void head_read();
    // The caller showed a valid key: the connection moves to a kept place when one is free, and is never closed
    // for another.
    void key_shown();

private:
    friend class Admission;
    enum class Where { untracked, unkeyed, keyed };
    struct Holder;
    ConnectionPlace(std::shared_ptr<Admission> admission, Where where, std::list<Holder>::iterator holder,
                    Clock::time_point arrived);

    std::shared_ptr<Admission> admission_;
    Where where_;                         // guarded by the admission's lock
    std::list<Holder>::iterator holder_;  // valid while `where_` is unkeyed
    Clock::time_point arrived_;
    bool watched_;  // unkeyed as far as the session knows: its waits are worth telling
};

class Admission : public std::enable_shared_from_this<Admission> {
public:
    using Clock = ConnectionPlace::Clock;
    // What the listener hands over with a new connection. `decided` is called once, on any thread: a place to
    // serve it in, or none to close it without a byte. `watch` calls its argument, on any thread, once the
    // connection has bytes to read (or has ended); it is asked for only when the connection has to wait.
    // `close` ends the connection from any thread once its place was taken for another.
    struct Arrival {
        std::optional<boost::asio::ip::address> address;
        std::function<void(std::optional<ConnectionPlace>)> decided;
        std::function<void(std::function<void()>)> watch;
        std::function<void()> close;
    };

    // `executor` runs the timer of the waiting connections (a strand, or a loop of one thread).
    Admission(const SessionOptions& options, boost::asio::any_io_executor executor)
        : options_(options), timer_(std::move(executor)) {}

    void arrive(Arrival arrival);
    // Every waiting connection is closed, and every new one from now on.
    void stop();

private:
    friend class ConnectionPlace;
    using Holder = ConnectionPlace::Holder;
    struct Waiter {
        uint64_t id;
        std::optional<boost::asio::ip::address> address;
        Clock::time_point arrived;
        Clock::time_point deadline;
        std::function<void(std::optional<ConnectionPlace>)> decided;
        std::function<void()> close;
        bool spoke = false;
    };
    // What a pass decided, carried out once the lock is let go: the callbacks may run sessions inline.
    struct Outcome {
        std::vector<std::pair<std::function<void(std::optional<ConnectionPlace>)>, std::optional<ConnectionPlace>>>
            decided;
        std::vector<std::function<void()>> closes;
        std::optional<Clock::time_point> wake;
        void carry_out(Admission& admission);
    };

    void spoke(uint64_t id);
    void release(ConnectionPlace& place);
    void promote(ConnectionPlace& place);
    void mark(ConnectionPlace& place, std::optional<Clock::time_point> silent_since);
    // Places what can be placed; under the lock.
    void pass(Outcome& outcome, Clock::time_point now);
    void pass_if_waiting();
    ConnectionPlace seat(const std::optional<boost::asio::ip::address>& address, std::function<void()> close,
                         Clock::time_point arrived);
    std::list<Holder>::iterator victim_for(const std::optional<boost::asio::ip::address>& address,
                                           Clock::time_point now);
    void leave_unkeyed(Holder& holder);
    std::list<Waiter>::iterator overflow();
    std::size_t held_by(const std::optional<boost::asio::ip::address>& address) const;
    void arm(Clock::time_point at);
    // Keyed connections fill the kept places first; those beyond them hold shared places.
    std::size_t shared_taken() const {
        return unkeyed_ + (keyed_ > options_.kept_connections ? keyed_ - options_.kept_connections : 0);
    }
    bool full() const { return shared_taken() >= options_.max_connections; }
    Clock::duration first_head_time() const;

    const SessionOptions& options_;
    boost::asio::steady_timer timer_;  // touched on its executor only
    std::mutex m_;
    // Guarded by m_.
    std::list<Holder> holders_;  // connections in a shared place without a key, oldest first
    std::size_t unkeyed_ = 0;    // those of them not yet closed for another
    std::size_t keyed_ = 0;
    std::map<boost::asio::ip::address, std::size_t> held_by_;
    std::list<Waiter> waiting_;  // in the order they came
    uint64_t next_id_ = 0;
    Clock::time_point armed_ = Clock::time_point::max();
    bool stopped_ = false;
    // Each condition is logged once, and again only after it has passed: a device that reconnects as fast as
    // it is closed must not fill the log.
    bool full_said_ = false;
    bool taking_said_ = false;
};

struct ConnectionPlace::Holder {
    std::optional<boost::asio::ip::address> address;
    std::function<void()> close;
    std::optional<Clock::time_point> silent_since;  // waiting for a head with nothing of it come
    bool closed = false;                            // its place was taken for another
};

}  // namespace dorvikdb::server
