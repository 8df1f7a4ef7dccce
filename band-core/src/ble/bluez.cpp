// BlueZ over D-Bus with sdbus-c++. An sdbus connection may not be used from two threads at once, so one
// thread of ours owns it: it runs the calls handed to it and the connection's event loop. Every method call
// is asynchronous there and its completion is posted to the caller's executor (which the pending call keeps
// busy, so an io_context does not run out of work under it). One match on PropertiesChanged under
// /org/bluez feeds the peripherals: characteristic values become notifications, Connected false ends the
// streams, ServicesResolved true wakes a discovery.
#include "band/ble_bluez.hpp"

#include "band/texts.hpp"

#include "common/async/cancel_token.hpp"

#include <boost/asio/async_result.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <sdbus-c++/sdbus-c++.h>

#include <sys/eventfd.h>
#include <poll.h>
#include <unistd.h>

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace band::ble {

namespace {

constexpr const char* BLUEZ = "org.bluez";
constexpr const char* OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager";
constexpr const char* PROPERTIES = "org.freedesktop.DBus.Properties";
constexpr const char* ADAPTER = "org.bluez.Adapter1";
constexpr const char* DEVICE = "org.bluez.Device1";
constexpr const char* SERVICE = "org.bluez.GattService1";
constexpr const char* CHARACTERISTIC = "org.bluez.GattCharacteristic1";
constexpr const char* DESCRIPTOR = "org.bluez.GattDescriptor1";

using Properties = std::map<std::string, sdbus::Variant>;
using Interfaces = std::map<std::string, Properties>;
using ManagedObjects = std::map<sdbus::ObjectPath, Interfaces>;

// BlueZ's characteristic flags as GATT property bits; flags without a bit (reliable-write and the secure
// variants) are left out.
constexpr std::pair<std::string_view, std::uint8_t> FLAG_BITS[] = {
    {"broadcast", gatt::PROP_BROADCAST},
    {"read", gatt::PROP_READ},
    {"write-without-response", gatt::PROP_WRITE_WITHOUT_RESPONSE},
    {"write", gatt::PROP_WRITE},
    {"notify", gatt::PROP_NOTIFY},
    {"indicate", gatt::PROP_INDICATE},
    {"authenticated-signed-writes", gatt::PROP_SIGNED_WRITE},
    {"extended-properties", gatt::PROP_EXTENDED},
};

// An unlisted flag adds nothing: "read", "notify" and "reliable-write" together give PROP_READ |
// PROP_NOTIFY.
std::uint8_t property_bits(const std::vector<std::string>& flags) {
    std::uint8_t bits = 0;
    for (const auto& flag : flags) {
        for (const auto& [name, bit] : FLAG_BITS) {
            if (flag == name) bits |= bit;
        }
    }
    return bits;
}

// The D-Bus error name is kept beside the message because means_no_bluez decides by name. The
// caller-facing Error shows the name only when the message is empty.
struct DbusFailure {
    std::string name;
    std::string message;
    Error error() const { return Error{message.empty() ? name : message, {}}; }
};

template <typename T>
using DbusResult = std::expected<T, DbusFailure>;

DbusFailure failure_of(const sdbus::Error& e) { return {e.getName(), e.getMessage()}; }

// Nothing for a missing property and for one of another type alike. The type is tested first
// because reading a Variant as the wrong type throws.
template <typename T>
std::optional<T> get(const Properties& props, const std::string& name) {
    const auto it = props.find(name);
    if (it == props.end() || !it->second.containsValueOfType<T>()) return std::nullopt;
    return it->second.get<T>();
}

// The pointer leads into ifaces and is good only as long as that map is.
const Properties* interface_of(const Interfaces& ifaces, const char* name) {
    const auto it = ifaces.find(name);
    return it == ifaces.end() ? nullptr : &it->second;
}

// What the signal match updates for one device; shared with the match callback, owns nothing of the bus.
struct DeviceState {
    NotificationFanout fanout;
    std::mutex m;
    std::map<std::string, Uuid> characteristic_paths;  // guarded by m
    common::async::CancelToken resolved;               // guarded by m; replaced at each disconnect
};

// Owns the connection and its thread. Other threads come in through run(), which queues a job, and
// device_state(), which takes m_; the connection and the proxies are touched only on the bus
// thread once it runs. Results leave through the executor or through a DeviceState.
class Bus {
public:
    Bus(std::unique_ptr<sdbus::IConnection> connection, boost::asio::any_io_executor executor)
        : connection_(std::move(connection)), executor_(std::move(executor)), wake_(eventfd(0, EFD_CLOEXEC)) {
        // Thrown as an sdbus::Error so that BluezCentral::open treats it like a bus that cannot be
        // reached.
        if (wake_ < 0) throw sdbus::Error("band.Bluez", "eventfd failed");
        // Installed before the thread starts, while this constructor is still the connection's
        // only user.
        match_ = connection_->addMatch(
            "type='signal',interface='org.freedesktop.DBus.Properties',member='PropertiesChanged',"
            "path_namespace='/org/bluez'",
            [this](sdbus::Message& m) { on_properties_changed(m); });
        // Started last: loop() uses the connection, the eventfd and the job queue at once.
        thread_ = std::thread([this] { loop(); });
    }

    ~Bus() {
        {
            std::lock_guard lk(jobs_m_);
            // loop() tests this before it takes the next batch, so jobs still queued at that point
            // are dropped without being run.
            stopping_ = true;
        }
        // The thread may be sleeping in poll; without this write the join could wait for the next
        // bus message.
        wake();
        thread_.join();
        // After the join this thread is the connection's only user. The match and the proxies were
        // made from the connection, so they go before it.
        match_.reset();
        proxies_.clear();
        connection_.reset();
        close(wake_);
    }

    Bus(const Bus&) = delete;
    Bus& operator=(const Bus&) = delete;

    boost::asio::any_io_executor executor() const { return executor_; }

    // Runs `job` on the bus thread.
    void run(std::function<void()> job) {
        {
            std::lock_guard lk(jobs_m_);
            jobs_.push_back(std::move(job));
        }
        // The job is queued before the wake. In the other order the loop could use up the wake,
        // find no job and sleep with the job left waiting.
        wake();
    }

    // Bus thread only.
    sdbus::IProxy& proxy(const std::string& path) {
        // One proxy per object path, made at its first call and kept for the life of the Bus.
        auto& p = proxies_[path];
        if (!p) p = sdbus::createProxy(*connection_, BLUEZ, path);
        return *p;
    }

    // Peripherals on the same path share one state. The map holds it weakly: it lives as long as
    // somebody uses it, and a later request for the path starts with a fresh one.
    std::shared_ptr<DeviceState> device_state(const std::string& path) {
        std::lock_guard lk(m_);
        auto& weak = devices_[path];
        auto state = weak.lock();
        if (!state) {
            state = std::make_shared<DeviceState>();
            weak = state;
        }
        return state;
    }

private:
    // Writes to an eventfd add up, so several wakes before one read merge into one. Nothing is
    // lost by that, because loop() takes the whole queue each time.
    void wake() {
        const std::uint64_t one = 1;
        [[maybe_unused]] const auto n = ::write(wake_, &one, sizeof one);
    }

    // Each round runs the queued jobs, handles the messages already received and then sleeps until
    // the bus or the eventfd has something.
    void loop() {
        for (;;) {
            std::deque<std::function<void()>> jobs;
            {
                std::lock_guard lk(jobs_m_);
                if (stopping_) return;
                // Swapped out so that jobs run without jobs_m_ held; run() can then be called
                // meanwhile, even from a job.
                jobs.swap(jobs_);
            }
            // Outside the try below, so a job has to catch its own errors: an exception leaving
            // this thread's function ends the process. The jobs queued by call() turn an
            // sdbus::Error into a failed result.
            for (auto& job : jobs) job();
            try {
                // Drained before sleeping, since messages already read into the connection's
                // buffer would not make its socket readable again.
                while (connection_->processPendingRequest()) {}
                const auto poll_data = connection_->getEventLoopPollData();
                // Two reasons to wake: traffic on the bus socket, or a wake() for new jobs or the
                // end. The timeout comes from the connection, which has deadlines of its own to
                // keep.
                pollfd fds[2] = {{poll_data.fd, poll_data.events, 0}, {wake_, POLLIN, 0}};
                ::poll(fds, 2, poll_data.getPollTimeout());
                // The read sets the counter back to zero. Left unread, the eventfd would make each
                // later poll return at once and the loop would spin.
                if (fds[1].revents & POLLIN) {
                    std::uint64_t count = 0;
                    [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
                }
            } catch (const sdbus::Error&) {
                // The bus went away: calls from now on fail on their own.
                pollfd fd{wake_, POLLIN, 0};
                ::poll(&fd, 1, -1);
                std::uint64_t count = 0;
                [[maybe_unused]] const auto n = ::read(wake_, &count, sizeof count);
            }
        }
    }

    // Runs on the bus thread, from processPendingRequest.
    void on_properties_changed(sdbus::Message& message) {
        std::string iface;
        Properties changed;
        std::vector<std::string> invalidated;
        try {
            // The order is that of the signal's arguments: the interface, the changed values, then
            // the names of invalidated properties. A signal that does not fit is ignored.
            message >> iface >> changed >> invalidated;
        } catch (const sdbus::Error&) {
            return;
        }
        const std::string path = message.getPath();
        std::shared_ptr<DeviceState> device;
        {
            std::lock_guard lk(m_);
            for (const auto& [device_path, weak] : devices_) {
                // The added slash keeps a path that merely begins alike apart: for a device at
                // /a/dev_1, /a/dev_1/service1/char2 matches and /a/dev_10 does not.
                if (path == device_path || path.starts_with(device_path + "/")) device = weak.lock();
            }
        }
        // Nobody holds a peripheral for this path, so there is nobody to tell.
        if (!device) return;
        if (iface == CHARACTERISTIC) {
            const auto value = get<std::vector<std::uint8_t>>(changed, "Value");
            // Other properties of a characteristic change too; only a change of Value is a
            // notification.
            if (!value) return;
            std::optional<Uuid> uuid;
            {
                std::lock_guard lk(device->m);
                // The map is filled by read_gatt, so values from a characteristic that no
                // discovery has found yet are dropped. The uuid is copied out, and publishing
                // happens after the lock is released.
                if (auto it = device->characteristic_paths.find(path); it != device->characteristic_paths.end()) {
                    uuid = it->second;
                }
            }
            if (uuid) device->fanout.publish(Notification{*uuid, *value});
            return;
        }
        if (iface != DEVICE) return;
        // Wakes a discover_services that waits on this token. The token stays cancelled
        // afterwards, so a wait that begins a moment later ends at once.
        if (get<bool>(changed, "ServicesResolved").value_or(false)) {
            std::lock_guard lk(device->m);
            device->resolved.cancel();
        }
        // Only an explicit false counts as a disconnect; a signal that does not mention Connected
        // leaves the streams open.
        if (const auto connected = get<bool>(changed, "Connected"); connected && !*connected) {
            {
                std::lock_guard lk(device->m);
                // The old token may already be cancelled from this connection. Kept, it would let
                // the next connection's discovery through before its services are resolved.
                device->resolved = common::async::CancelToken();
            }
            device->fanout.end_all();
        }
    }

    std::unique_ptr<sdbus::IConnection> connection_;
    boost::asio::any_io_executor executor_;
    // An eventfd, written by wake() from other threads to get loop() out of poll.
    int wake_;
    sdbus::Slot match_;
    std::map<std::string, std::unique_ptr<sdbus::IProxy>> proxies_;  // bus thread only
    std::mutex jobs_m_;
    std::deque<std::function<void()>> jobs_;  // guarded by jobs_m_
    bool stopping_ = false;                   // guarded by jobs_m_
    std::mutex m_;
    std::map<std::string, std::weak_ptr<DeviceState>> devices_;  // guarded by m_
    std::thread thread_;
};

// One method call on `path`: `build` adds the arguments, `parse` reads the reply on the bus thread.
template <typename T, typename Build, typename Parse>
Awaitable<DbusResult<T>> call(std::shared_ptr<Bus> bus, std::string path, std::string iface, std::string method,
                              Build build, Parse parse) {
    // Starts the operation: it receives the completion handler that resumes the awaiting coroutine
    // and hands a job to the bus thread.
    auto initiate = [bus, path, iface, method, build, parse](auto handler) mutable {
        using Handler = decltype(handler);
        auto tracked = boost::asio::prefer(bus->executor(), boost::asio::execution::outstanding_work.tracked);
        // The handler can only be moved, while std::function needs a copyable callable. The shared
        // slot lets the copies of finish refer to one handler.
        auto slot = std::make_shared<std::optional<Handler>>(std::move(handler));
        // Posts the result instead of resuming here, so the caller's code does not run on the bus
        // thread and cannot hold up its loop. To be called once per operation, since the first
        // call empties the slot.
        auto finish = [slot, tracked](DbusResult<T> r) {
            boost::asio::post(tracked, [slot, r = std::move(r)]() mutable {
                // Taken out of the slot before it runs, so that copies of finish still alive on
                // the bus thread no longer keep the coroutine's handler.
                Handler h = std::move(**slot);
                slot->reset();
                std::move(h)(std::move(r));
            });
        };
        // The awaiting coroutine holds the bus, so the job may refer to it plainly.
        Bus* on = bus.get();
        on->run([on, path, iface, method, build, parse, finish] {
            try {
                auto& proxy = on->proxy(path);
                auto message = proxy.createMethodCall(iface, method);
                build(message);
                // Returns without waiting for the answer. The callback runs later on the bus
                // thread, when loop() processes the reply.
                proxy.callMethod(
                    message,
                    [finish, parse](sdbus::MethodReply& reply, const sdbus::Error* error) {
                        if (error != nullptr) return finish(std::unexpected(failure_of(*error)));
                        // Reading throws if the reply holds other types than expected; that
                        // becomes a failed result as well.
                        try {
                            finish(parse(reply));
                        } catch (const sdbus::Error& e) {
                            finish(std::unexpected(failure_of(e)));
                        }
                    },
                    0);
            } catch (const sdbus::Error& e) {
                // Errors before the message is out, from making the proxy or adding the arguments,
                // have to reach finish too, or the coroutine would wait for good.
                finish(std::unexpected(failure_of(e)));
            }
        });
    };
    co_return co_await boost::asio::async_initiate<const boost::asio::use_awaitable_t<>&, void(DbusResult<T>)>(
        std::move(initiate), boost::asio::use_awaitable);
}

auto no_args = [](sdbus::MethodCall&) {};
// call() needs a value to carry back, so a method without a result yields a monostate, which
// done() turns into Result<void>.
auto no_reply = [](sdbus::MethodReply&) { return std::monostate{}; };

// One call returns every object BlueZ exports with its interfaces and properties. Adapters,
// devices and GATT objects are all picked out of this one answer.
Awaitable<DbusResult<ManagedObjects>> managed_objects(std::shared_ptr<Bus> bus) {
    return call<ManagedObjects>(bus, "/", OBJECT_MANAGER, "GetManagedObjects", no_args, [](sdbus::MethodReply& r) {
        ManagedObjects objects;
        r >> objects;
        return objects;
    });
}

// Get answers with a Variant whatever the property is, so there are two ways to fail: the call
// itself, or a value of another type than T.
template <typename T>
Awaitable<Result<T>> property(std::shared_ptr<Bus> bus, std::string path, std::string iface, std::string name) {
    // Named before the co_await: g++ 12 destroys a capturing lambda written inside one twice.
    auto build = [iface, name](sdbus::MethodCall& m) { m << iface << name; };
    auto parse = [](sdbus::MethodReply& r) {
        sdbus::Variant v;
        r >> v;
        return v;
    };
    auto got = co_await call<sdbus::Variant>(bus, path, PROPERTIES, "Get", build, parse);
    if (!got) co_return std::unexpected(got.error().error());
    if (!got->template containsValueOfType<T>()) co_return fail("BlueZ: " + name + " has an unexpected type");
    co_return got->template get<T>();
}

Result<void> done(const DbusResult<std::monostate>& r) {
    if (!r) return std::unexpected(r.error().error());
    return {};
}

// One device of BlueZ. Discovery fills found_ and paths_; subscribe, read and write look up the
// object path there and fail for a characteristic that discovery has not found. Notifications take
// another way, from the signal match through state_.
class BluezPeripheral final : public Peripheral, public std::enable_shared_from_this<BluezPeripheral> {
public:
    // state_ is built from the members bus_ and path_, as the parameters have been moved from by
    // then. This relies on those two being declared before state_.
    BluezPeripheral(std::shared_ptr<Bus> bus, std::string path, Address address)
        : bus_(std::move(bus)), path_(std::move(path)), address_(address), state_(bus_->device_state(path_)) {}

    Address address() const override { return address_; }

    Awaitable<Result<std::optional<PeripheralProperties>>> properties() override {
        // Keeps the object alive while the call is pending, even if the caller lets go of its
        // pointer; the other methods that wait on the bus do the same.
        auto self = shared_from_this();
        auto all = co_await call<Properties>(
            bus_, path_, PROPERTIES, "GetAll", [](sdbus::MethodCall& m) { m << std::string(DEVICE); },
            [](sdbus::MethodReply& r) {
                Properties p;
                r >> p;
                return p;
            });
        if (!all) co_return std::unexpected(all.error().error());
        // No properties at all means nothing is known of the device, which differs from a record
        // with empty fields.
        if (all->empty()) co_return std::nullopt;
        PeripheralProperties out;
        out.address = get<std::string>(*all, "Address");
        out.local_name = get<std::string>(*all, "Alias");
        // Name is used only when Alias is missing or not a string.
        if (!out.local_name) out.local_name = get<std::string>(*all, "Name");
        co_return out;
    }

    Awaitable<Result<bool>> is_connected() override {
        auto self = shared_from_this();
        co_return co_await property<bool>(bus_, path_, DEVICE, "Connected");
    }

    Awaitable<Result<void>> connect() override {
        auto self = shared_from_this();
        co_return done(co_await call<std::monostate>(bus_, path_, DEVICE, "Connect", no_args, no_reply));
    }

    Awaitable<Result<void>> disconnect() override {
        auto self = shared_from_this();
        co_return done(co_await call<std::monostate>(bus_, path_, DEVICE, "Disconnect", no_args, no_reply));
    }

    // Waits for BlueZ to have resolved the services, then reads the GATT objects under the device.
    Awaitable<Result<void>> discover_services() override {
        auto self = shared_from_this();
        common::async::CancelToken resolved;
        {
            std::lock_guard lk(state_->m);
            // Copied under the lock, because a disconnect replaces the member from the bus thread.
            // Services resolved between the question below and the wait are not missed, as the
            // cancelled token ends the wait at once.
            resolved = state_->resolved;
        }
        auto already = co_await property<bool>(bus_, path_, DEVICE, "ServicesResolved");
        if (!already) co_return std::unexpected(std::move(already.error()));
        // The property has to be asked as well: the services may have been resolved before this
        // peripheral existed, and then no signal would come.
        if (!*already) co_await resolved.cancelled();
        auto objects = co_await managed_objects(bus_);
        if (!objects) co_return std::unexpected(objects.error().error());
        read_gatt(*objects);
        co_return Result<void>{};
    }

    CharacteristicSet characteristics() const override {
        std::lock_guard lk(m_);
        // A copy, so the caller can go through it while another discovery replaces the set. Empty
        // until the first discovery.
        return found_;
    }

    // Only asks BlueZ to send values. They arrive by the signal match and go to the streams open
    // at that moment, so a stream opened after this can miss the first ones.
    Awaitable<Result<void>> subscribe(Characteristic c) override {
        auto self = shared_from_this();
        auto path = path_of(c);
        if (!path) co_return fail("BlueZ: characteristic " + c.uuid.to_string() + " is not known");
        co_return done(co_await call<std::monostate>(bus_, *path, CHARACTERISTIC, "StartNotify", no_args, no_reply));
    }

    // Needs no bus call. The stream ends when the device disconnects, and a new one has to be
    // opened after that.
    Awaitable<Result<NotificationStream>> notifications() override { co_return state_->fanout.open(); }

    Awaitable<Result<Bytes>> read(Characteristic c) override {
        auto self = shared_from_this();
        auto path = path_of(c);
        if (!path) co_return fail("BlueZ: characteristic " + c.uuid.to_string() + " is not known");
        // ReadValue takes a dictionary of options; an empty one asks for a plain read.
        auto value = co_await call<Bytes>(
            bus_, *path, CHARACTERISTIC, "ReadValue", [](sdbus::MethodCall& m) { m << Properties{}; },
            [](sdbus::MethodReply& r) {
                Bytes v;
                r >> v;
                return v;
            });
        if (!value) co_return std::unexpected(value.error().error());
        co_return std::move(*value);
    }

    Awaitable<Result<void>> write(Characteristic c, Bytes value, WriteType type) override {
        auto self = shared_from_this();
        auto path = path_of(c);
        if (!path) co_return fail("BlueZ: characteristic " + c.uuid.to_string() + " is not known");
        // A "request" is acknowledged by the device; a "command" is not, so its success says only
        // that BlueZ took the value.
        const std::string kind = type == WriteType::with_response ? "request" : "command";
        // Owns the bytes, since it runs later on the bus thread.
        auto build = [value = std::move(value), kind](sdbus::MethodCall& m) {
            m << value << Properties{{"type", sdbus::Variant(kind)}};
        };
        co_return done(co_await call<std::monostate>(bus_, *path, CHARACTERISTIC, "WriteValue", build, no_reply));
    }

private:
    // Three passes, because a characteristic can only be entered once its service and descriptors
    // are known. All is collected in locals and moved in at the end, so other threads see the old
    // result or the new one, not a half-filled one.
    void read_gatt(const ManagedObjects& objects) {
        // The slash limits the search to objects below this device; the answer covers all devices.
        const std::string prefix = path_ + "/";
        std::map<std::string, Uuid> services;
        for (const auto& [path, ifaces] : objects) {
            const auto* s = interface_of(ifaces, SERVICE);
            if (!s || !path.starts_with(prefix)) continue;
            if (auto uuid = Uuid::parse(get<std::string>(*s, "UUID").value_or(""))) services[path] = *uuid;
        }
        std::map<std::string, std::vector<Uuid>> descriptors;
        for (const auto& [path, ifaces] : objects) {
            const auto* d = interface_of(ifaces, DESCRIPTOR);
            if (!d || !path.starts_with(prefix)) continue;
            // A descriptor names its characteristic by object path, so the lists are grouped by
            // that path for the last pass.
            const auto owner = get<sdbus::ObjectPath>(*d, "Characteristic");
            if (auto uuid = Uuid::parse(get<std::string>(*d, "UUID").value_or("")); uuid && owner) {
                descriptors[*owner].push_back(*uuid);
            }
        }
        CharacteristicSet found;
        std::map<std::pair<Uuid, Uuid>, std::string> paths;
        std::map<std::string, Uuid> by_path;
        for (const auto& [path, ifaces] : objects) {
            const auto* c = interface_of(ifaces, CHARACTERISTIC);
            if (!c || !path.starts_with(prefix)) continue;
            const auto uuid = Uuid::parse(get<std::string>(*c, "UUID").value_or(""));
            const auto service = get<sdbus::ObjectPath>(*c, "Service");
            // A characteristic of a service that was not taken up is skipped, so
            // services[*service] below finds an entry and does not create one.
            if (!uuid || !service || !services.contains(*service)) continue;
            auto descs = descriptors[path];
            // Sorted, so the list does not depend on the order of the object paths.
            std::sort(descs.begin(), descs.end());
            const auto props =
                property_bits(get<std::vector<std::string>>(*c, "Flags").value_or(std::vector<std::string>{}));
            found.insert(Characteristic{*uuid, services[*service], props, std::move(descs)});
            // emplace keeps the first path if a device has the same characteristic and service
            // uuid twice, so reads and writes go to that one. by_path keeps both, and
            // notifications of either are passed on.
            paths.emplace(std::pair{*uuid, services[*service]}, path);
            by_path[path] = *uuid;
        }
        {
            // Released before m_ is taken, so the two locks are not held together. This map is the
            // one the bus thread reads.
            std::lock_guard lk(state_->m);
            state_->characteristic_paths = std::move(by_path);
        }
        std::lock_guard lk(m_);
        found_ = std::move(found);
        paths_ = std::move(paths);
    }

    // Found by characteristic and service uuid together, as the same characteristic may occur in
    // several services. The path is returned as a copy that stays good after the lock is gone.
    std::optional<std::string> path_of(const Characteristic& c) const {
        std::lock_guard lk(m_);
        const auto it = paths_.find({c.uuid, c.service});
        if (it == paths_.end()) return std::nullopt;
        return it->second;
    }

    std::shared_ptr<Bus> bus_;
    std::string path_;
    Address address_;
    std::shared_ptr<DeviceState> state_;
    mutable std::mutex m_;
    CharacteristicSet found_;                             // guarded by m_
    std::map<std::pair<Uuid, Uuid>, std::string> paths_;  // guarded by m_
};

// The peripherals seen so far, one object per device path for the life of the central.
class Devices {
public:
    std::shared_ptr<Peripheral> get(const std::shared_ptr<Bus>& bus, const std::string& path, Address address) {
        std::lock_guard lk(m_);
        auto& p = devices_[path];
        // The same path gives the same object, so what one caller discovered is there for the
        // next. If another address turns up under the path, a new object takes its place and
        // holders of the old one keep theirs.
        if (!p || p->address() != address) p = std::make_shared<BluezPeripheral>(bus, path, address);
        return p;
    }

private:
    std::mutex m_;
    std::map<std::string, std::shared_ptr<BluezPeripheral>> devices_;  // guarded by m_
};

class BluezAdapter final : public Adapter {
public:
    BluezAdapter(std::shared_ptr<Bus> bus, std::shared_ptr<Devices> devices, std::string path)
        : bus_(std::move(bus)), devices_(std::move(devices)), path_(std::move(path)) {}

    // "/org/bluez/hci0" gives "hci0".
    std::string name() const override { return path_.substr(path_.rfind('/') + 1); }

    Awaitable<Result<void>> start_scan() override {
        // BlueZ answers once the scan has begun. Devices found later show up in the answer that
        // peripherals() asks for.
        co_return done(co_await call<std::monostate>(bus_, path_, ADAPTER, "StartDiscovery", no_args, no_reply));
    }

    Awaitable<Result<void>> stop_scan() override {
        co_return done(co_await call<std::monostate>(bus_, path_, ADAPTER, "StopDiscovery", no_args, no_reply));
    }

    Awaitable<Result<std::vector<std::shared_ptr<Peripheral>>>> peripherals() override {
        auto objects = co_await managed_objects(bus_);
        if (!objects) co_return std::unexpected(objects.error().error());
        std::vector<std::shared_ptr<Peripheral>> out;
        for (const auto& [path, ifaces] : *objects) {
            const auto* d = interface_of(ifaces, DEVICE);
            // The answer lists the devices of all adapters; only those that name this adapter's
            // path are kept.
            if (!d || get<sdbus::ObjectPath>(*d, "Adapter").value_or(sdbus::ObjectPath{}) != path_) continue;
            const auto address = parse_address(get<std::string>(*d, "Address").value_or(""));
            // A device whose address cannot be read is left out, and the others are still
            // returned.
            if (!address) continue;
            out.push_back(devices_->get(bus_, path, *address));
        }
        co_return out;
    }

private:
    std::shared_ptr<Bus> bus_;
    std::shared_ptr<Devices> devices_;
    std::string path_;
};

// Both names say that nobody on the bus answers as org.bluez. adapters() takes that as a machine
// without Bluetooth, not as an error.
bool means_no_bluez(const DbusFailure& f) {
    return f.name == "org.freedesktop.DBus.Error.ServiceUnknown" ||
        f.name == "org.freedesktop.DBus.Error.NameHasNoOwner";
}

class BluezCentral final : public Central {
public:
    explicit BluezCentral(boost::asio::any_io_executor executor) : executor_(std::move(executor)) {}

    Awaitable<Result<std::vector<std::shared_ptr<Adapter>>>> adapters() override {
        std::vector<std::shared_ptr<Adapter>> out;
        auto bus = open();
        if (!bus) co_return out;  // no system bus: no Bluetooth here
        auto objects = co_await managed_objects(bus);
        if (!objects) {
            if (means_no_bluez(objects.error())) co_return out;
            co_return std::unexpected(objects.error().error());
        }
        for (const auto& [path, ifaces] : *objects) {
            // The adapter objects are new at each call, but they share devices_, so a peripheral
            // stays the same object from one listing to the next.
            if (interface_of(ifaces, ADAPTER)) out.push_back(std::make_shared<BluezAdapter>(bus, devices_, path));
        }
        co_return out;
    }

private:
    // The bus, connected on first use; nothing while the system bus cannot be reached.
    std::shared_ptr<Bus> open() {
        // Held while connecting, so two first callers cannot end up with a connection each.
        std::lock_guard lk(m_);
        if (bus_) return bus_;
        try {
            // If this throws, bus_ stays empty and the next call tries again.
            bus_ = std::make_shared<Bus>(sdbus::createSystemBusConnection(), executor_);
        } catch (const sdbus::Error&) {
            return nullptr;
        }
        return bus_;
    }

    boost::asio::any_io_executor executor_;
    std::mutex m_;
    std::shared_ptr<Bus> bus_;  // guarded by m_
    std::shared_ptr<Devices> devices_ = std::make_shared<Devices>();
};

}  // namespace

// Does not touch the bus; the connection is made at the first call of adapters(). The executor is
// where the results of bus calls are delivered.
std::shared_ptr<Central> make_bluez_central(boost::asio::any_io_executor executor) {
    return std::make_shared<BluezCentral>(std::move(executor));
}

}  // namespace band::ble
