// The Bluetooth LE central as the wristband protocol uses it: adapters, a scan, the peripherals seen, and per
// peripheral its connection, GATT discovery, subscriptions, one ordered notification stream per caller, reads
// and writes. Every operation is an awaitable without a time limit of its own (callers add theirs) and fails
// with the stack's own text as the error. Backends: BlueZ over D-Bus (ble_bluez.hpp) and the simulated band
// of the tests.
#pragma once

#include "band/error.hpp"
#include "band/uuid.hpp"

#include "common/async/channel.hpp"
#include "common/async/select.hpp"

#include <boost/asio/awaitable.hpp>

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace band::ble {

using Bytes = std::vector<std::uint8_t>;
template <typename T>
using Awaitable = boost::asio::awaitable<T>;

struct Characteristic {
    Uuid uuid;
    Uuid service;
    std::uint8_t properties = 0;  // GATT property bits (gatt::PROP_*)
    std::vector<Uuid> descriptors;

    auto operator<=>(const Characteristic&) const = default;
};

// All characteristics of all services, ordered by UUID, then service, then properties, then descriptors.
using CharacteristicSet = std::set<Characteristic>;

using Address = std::array<std::uint8_t, 6>;

// "AA:BB:CC:DD:EE:FF"; and the reverse, in either letter case.
std::string address_text(const Address& address);
std::optional<Address> parse_address(std::string_view text);

// What the stack knows of a peripheral beyond its address.
struct PeripheralProperties {
    std::optional<std::string> address;  // an address text the stack reports (a band may show its `mac` here)
    std::optional<std::string> local_name;
};

struct Notification {
    Uuid uuid;  // the characteristic's
    Bytes value;
};

enum class WriteType { with_response, without_response };

// One reader's notifications, in arrival order; ends when the connection ends. Dropping it (or close())
// detaches it from the peripheral.
class NotificationStream {
public:
    NotificationStream() = default;
    explicit NotificationStream(common::async::Receiver<Notification> rx) : rx_(std::move(rx)) {}

    bool valid() const { return rx_.has_value(); }
    // The next notification, or nothing once the stream has ended.
    Awaitable<std::optional<Notification>> next() { return rx_->recv(); }
    // A select branch: the next notification or, once ended, nothing.
    auto branch() { return common::async::recv(*rx_); }
    // The next notification without waiting; `closed` once the stream has ended.
    std::expected<Notification, common::async::TryRecvErrc> try_next() { return rx_->try_recv(); }
    // Completes when try_next() would not answer `empty`; takes nothing.
    template <typename Token>
    auto async_wait_ready(Token&& token) {
        return rx_->async_wait_ready(std::forward<Token>(token));
    }
    void close() { rx_.reset(); }

private:
    std::optional<common::async::Receiver<Notification>> rx_;
};

// Hands each notification to every open stream of one peripheral, and ends them all at disconnect. Backends
// call it from any thread.
class NotificationFanout {
public:
    // Room for this many undelivered notifications per stream; a reader that falls further behind loses the
    // newest ones.
    static constexpr std::size_t STREAM_CAPACITY = 1024;

    NotificationStream open();
    void publish(const Notification& n);
    // Ends every open stream; streams opened later stay open until the next end.
    void end_all();
    // Streams whose reader is still there.
    std::size_t open_count() const;

private:
    mutable std::mutex m_;
    std::vector<common::async::Sender<Notification>> senders_;  // guarded by m_
};

class Peripheral {
public:
    virtual ~Peripheral() = default;

    virtual Address address() const = 0;
    // Nothing when the stack holds no properties for it.
    virtual Awaitable<Result<std::optional<PeripheralProperties>>> properties() = 0;
    virtual Awaitable<Result<bool>> is_connected() = 0;
    virtual Awaitable<Result<void>> connect() = 0;
    virtual Awaitable<Result<void>> disconnect() = 0;
    // Finds the services; characteristics() then lists what was found.
    virtual Awaitable<Result<void>> discover_services() = 0;
    virtual CharacteristicSet characteristics() const = 0;
    virtual Awaitable<Result<void>> subscribe(Characteristic c) = 0;
    virtual Awaitable<Result<NotificationStream>> notifications() = 0;
    virtual Awaitable<Result<Bytes>> read(Characteristic c) = 0;
    virtual Awaitable<Result<void>> write(Characteristic c, Bytes value, WriteType type) = 0;
};

class Adapter {
public:
    virtual ~Adapter() = default;
    virtual std::string name() const = 0;
    // A scan without a filter.
    virtual Awaitable<Result<void>> start_scan() = 0;
    virtual Awaitable<Result<void>> stop_scan() = 0;
    // The peripherals the stack knows now, in its order.
    virtual Awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() = 0;
};

class Central {
public:
    virtual ~Central() = default;
    // Every adapter; none where the machine has no Bluetooth.
    virtual Awaitable<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() = 0;
};

}  // namespace band::ble
