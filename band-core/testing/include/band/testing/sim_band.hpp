// The simulated wristband: a peripheral with a GATT table that speaks both authentication schemes byte for
// byte, logs every write, and carries fault switches for each step. Its own ECDH side is OpenSSL's, so the
// register's curve code meets an independent peer. SimAdapter and SimCentral put bands in front of code
// that scans.
#pragma once

#include "band/auth.hpp"
#include "band/ble.hpp"
#include "band/chunks.hpp"

#include "common/async/cancel_token.hpp"
#include "common/async/clock.hpp"

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace band::testing {

using ble::Bytes;

// The central's operations a fault can hit.
enum class Step {
    scan,
    list,
    properties,
    is_connected,
    connect,
    disconnect,
    discover,
    subscribe,
    notifications,
    read,
    write,
};

enum class StepFault {
    stall,  // never completes (until cancelled)
    fail,   // fails with the stack text "simulated <step> failure"
};

struct SimFaults {
    // Seen by the central's list only from this look on (0: at once); nothing: never seen.
    std::optional<int> seen_from_look = 0;
    // The peripheral's own address is not the band's; its properties carry `properties_address` instead.
    bool address_only_in_properties = false;
    std::optional<std::string> properties_address;
    std::map<Step, StepFault> steps;
    bool connected_at_start = false;
    // Disconnects right after this many writes.
    std::optional<int> disconnect_after_writes;

    // Legacy: the random number's length, notices sent on 0009 before every reply, a band that never
    // answers the random-number request or the encrypted answer.
    std::size_t legacy_random_length = 16;
    std::vector<Bytes> legacy_noise;
    bool legacy_random_silent = false;
    bool legacy_result_silent = false;

    // 2021: values notified on 0017 before the first reply (broken chunks, whole messages of other types),
    // the first reply and the second replaced, the band's key sent off the curve (y flipped), silence.
    std::vector<Bytes> chunked_prelude;
    std::optional<Bytes> first_reply;
    bool off_curve_key = false;
    std::optional<Bytes> second_reply;
    bool huami_silent = false;

    // Device events on 0010: a call reject this long after each category-3 alert.
    std::optional<common::async::Clock::duration> reject_after_call_alert;

    // The same switches from scenario JSON: member names as above (reject_after_call_alert_ms in ms), bytes
    // as hex text; an unknown member or a wrong type is an error.
    static std::optional<SimFaults> from_json(std::string_view json, std::string* error = nullptr);
};

struct WriteRecord {
    Uuid uuid;
    Bytes value;
    ble::WriteType type;
};

// Each flag drops or changes one row of the standard table.
struct GattOptions {
    bool new_alert = true;
    bool new_alert_write = true;  // New Alert with Write (0x08); otherwise write-without-response only
    bool auth = true;
    bool auth_write = true;
    bool device_events = true;
    bool chunked_write = true;
    bool chunked_notify = true;
    bool auth_under_two_services = false;
    std::vector<ble::Characteristic> extra;
};

std::vector<ble::Characteristic> standard_gatt(GattOptions options = {});

struct SimBandConfig {
    ble::Address address{0xAA, 0xBB, 0xCC, 0xDD, 0xEE, 0xFF};
    AuthKey key{};
    BandProtocol protocol = BandProtocol::huami2021;
    std::vector<ble::Characteristic> gatt = standard_gatt();
    SimFaults faults;
    common::async::Clock clock = common::async::Clock::steady();
};

class SimBand final : public ble::Peripheral, public std::enable_shared_from_this<SimBand> {
public:
    static std::shared_ptr<SimBand> make(SimBandConfig config);

    // Peripheral
    ble::Address address() const override;
    ble::Awaitable<Result<std::optional<ble::PeripheralProperties>>> properties() override;
    ble::Awaitable<Result<bool>> is_connected() override;
    ble::Awaitable<Result<void>> connect() override;
    ble::Awaitable<Result<void>> disconnect() override;
    ble::Awaitable<Result<void>> discover_services() override;
    ble::CharacteristicSet characteristics() const override;
    ble::Awaitable<Result<void>> subscribe(ble::Characteristic c) override;
    ble::Awaitable<Result<ble::NotificationStream>> notifications() override;
    ble::Awaitable<Result<Bytes>> read(ble::Characteristic c) override;
    ble::Awaitable<Result<void>> write(ble::Characteristic c, Bytes value, ble::WriteType type) override;

    // Test side.
    std::vector<WriteRecord> writes() const;
    int connect_calls() const;
    bool connected() const;
    bool subscribed(const Uuid& uuid) const;
    std::size_t open_streams() const;
    // Ends the connection as the band going away would: every stream ends.
    void drop_connection();
    // A notification of `uuid`, delivered when it is subscribed.
    void notify(const Uuid& uuid, Bytes value);
    // `count` device events of `value` in a row.
    void device_events(Bytes value, int count = 1);
    // Whether the last authentication the band judged succeeded.
    std::optional<bool> last_verdict() const;
    SimFaults& faults() { return config_.faults; }
    // How many times the central has listed this band.
    int looks() const;
    void looked_at();

private:
    explicit SimBand(SimBandConfig config);
    ble::Awaitable<Result<void>> gate(Step step);
    void on_write(const Uuid& uuid, const Bytes& value, boost::asio::any_io_executor ex);
    void on_legacy(const Bytes& value);
    void on_chunk(const Bytes& value);
    void on_message(const Bytes& payload);
    void send_chunked(const Bytes& payload);
    void send_legacy(Bytes reply);

    SimBandConfig config_;
    ble::NotificationFanout fanout_;
    common::async::CancelToken never_;  // stalled steps wait on it; nobody cancels it
    mutable std::mutex m_;
    // Guarded by m_.
    bool connected_ = false;
    bool discovered_ = false;
    int connect_calls_ = 0;
    int looks_ = 0;
    std::vector<Uuid> subscribed_;
    std::vector<WriteRecord> writes_;
    Bytes random_;
    Block session_key_{};
    std::optional<bool> verdict_;
    ChunkAssembler assembler_;
};

class SimAdapter final : public ble::Adapter {
public:
    explicit SimAdapter(std::vector<std::shared_ptr<SimBand>> bands, std::string name = "hci0");
    std::string name() const override;
    ble::Awaitable<Result<void>> start_scan() override;
    ble::Awaitable<Result<void>> stop_scan() override;
    ble::Awaitable<Result<std::vector<std::shared_ptr<ble::Peripheral>>>> peripherals() override;

    // Faults of scan and list (Step::scan, Step::list: fail only).
    std::map<Step, StepFault> faults;
    int scans_started() const { return scans_; }
    bool scanning() const { return scanning_; }

private:
    std::vector<std::shared_ptr<SimBand>> bands_;
    std::string name_;
    int scans_ = 0;
    bool scanning_ = false;
};

class SimCentral final : public ble::Central {
public:
    explicit SimCentral(std::vector<std::shared_ptr<ble::Adapter>> adapters) : adapters_(std::move(adapters)) {}
    ble::Awaitable<Result<std::vector<std::shared_ptr<ble::Adapter>>>> adapters() override;

private:
    std::vector<std::shared_ptr<ble::Adapter>> adapters_;
};

}  // namespace band::testing
