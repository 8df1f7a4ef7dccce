// The discovery commands on a scripted browse in virtual time: resolved services arrive at given moments after the
// browse began, the probes answer from a table, and what the commands did to their responder is kept.
#pragma once

#include "commands/table/command_table.hpp"
#include "commands/tests/bridge_support.hpp"
#include "lib/discovery/discovery_commands.hpp"
#include "lib/primary_service/service.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::lib::discovery::testing {

using std::chrono::milliseconds;
using std::chrono::nanoseconds;
using std::chrono::seconds;

struct ScriptedEvent {
    Clock::duration at;  // after the browse began
    mdns::BrowseEvent event;
};

// What the commands did, in the order they did it.
struct BrowseRecord {
    // The responder, the open hook and the probe hook hold this around their writes. The tests
    // read the fields directly once the call has returned.
    std::mutex m;
    int opened = 0;
    int shutdowns = 0;
    int released = 0;
    std::vector<std::string> browsed;
    // The offset from the browse's start at which each `next` was entered, so the list shows both
    // how many waits there were and how they were cut.
    std::vector<Clock::duration> wait_starts;
    // Stays empty when no shutdown was requested, which tells that case apart from a shutdown at
    // offset zero.
    std::optional<Clock::duration> shutdown_at;
    std::map<std::string, int> probes;  // by address text
};

// Time moves only inside `next`, so a browse of many seconds runs at once. The clock held here has
// to be the time the commands read, or their limit would never be reached.
class ScriptedResponder final : public BrowseResponder {
public:
    ScriptedResponder(Clock clock, std::vector<ScriptedEvent> events, std::optional<std::string> browse_error,
                      std::shared_ptr<BrowseRecord> record)
        : clock_(std::move(clock)),
          events_(std::move(events)),
          browse_error_(std::move(browse_error)),
          record_(std::move(record)) {
        // `next` looks only at the front event, so the script must be in time order. The stable
        // sort keeps events of the same moment in the order the test wrote them.
        std::ranges::stable_sort(events_, {}, &ScriptedEvent::at);
    }
    ~ScriptedResponder() override {
        std::lock_guard lock(record_->m);
        ++record_->released;
    }

    // The type is recorded before the scripted error is returned, so a failed browse still shows
    // in the record. `start_` is set on success only, and the offsets of waits and shutdown are
    // measured from it.
    std::expected<void, mdns::MdnsError> browse(std::string_view service_type) override {
        std::lock_guard lock(record_->m);
        record_->browsed.emplace_back(service_type);
        if (browse_error_) return std::unexpected(mdns::MdnsError{*browse_error_});
        start_ = clock_.now();
        return {};
    }

    // Hands over the front event if it is due by the deadline, the deadline itself included, and
    // moves the clock to its moment. With an event at 10 ms and a deadline of 300 ms the clock
    // stops at 10 ms; without a due event it goes to 300 ms and the result is empty.
    std::optional<mdns::BrowseEvent> next(Clock::time_point deadline) override {
        {
            std::lock_guard lock(record_->m);
            record_->wait_starts.push_back(clock_.now() - start_);
        }
        if (next_ < events_.size() && start_ + events_[next_].at <= deadline) {
            // An event whose moment has already passed is delivered at the current time; the max
            // keeps the clock from being set back.
            clock_.advance_to(std::max(clock_.now(), start_ + events_[next_].at));
            return events_[next_++].event;
        }
        clock_.advance_to(deadline);
        return std::nullopt;
    }

    void shutdown() override {
        std::lock_guard lock(record_->m);
        ++record_->shutdowns;
        record_->shutdown_at = clock_.now() - start_;
    }

private:
    Clock clock_;
    std::vector<ScriptedEvent> events_;
    size_t next_ = 0;
    std::optional<std::string> browse_error_;
    std::shared_ptr<BrowseRecord> record_;
    Clock::time_point start_{};
};

// A resolved service of the primaries' type unless another is given.
inline mdns::ResolvedService resolved(std::string instance, std::vector<std::string> addresses, uint16_t port,
                                      std::vector<std::string> txt = {"role=master", "backend=dorvikdb"},
                                      std::string_view type = primary_service::SERVICE_TYPE) {
    // The instance "Kasa" becomes the full name "Kasa._tezgaro-pos._tcp.local." and the host
    // "Kasa.local.", the forms the expected replies are built from.
    mdns::ResolvedService service{.service_type = std::string(type),
                                  .fullname = instance + "." + std::string(type),
                                  .host = instance + ".local.",
                                  .port = port,
                                  .txt = std::move(txt)};
    for (const auto& a : addresses) service.addresses.insert(boost::asio::ip::make_address_v4(a));
    return service;
}

inline ScriptedEvent at(Clock::duration when, mdns::BrowseEvent event) { return {when, std::move(event)}; }

// One application with the discovery bodies on the script; a new script per call.
struct ScriptedDiscovery {
    ScriptedDiscovery() : app(HeadlessOptions{}) {}

    std::string call(std::string_view name, std::string_view json = "{}") {
        // Record and printed lines start afresh with each call, while script, errors and reachable
        // table stay until the test changes them.
        record = std::make_shared<BrowseRecord>();
        printed.clear();
        auto deps = std::make_shared<DiscoveryDeps>();
        deps->clock = Clock::manual();
        deps->open_responder =
            [this, clock = deps->clock](
                boost::asio::any_io_executor) -> std::expected<std::unique_ptr<BrowseResponder>, mdns::MdnsError> {
            {
                // Counted before the scripted error, so a failed open counts as an attempt too.
                std::lock_guard lock(record->m);
                ++record->opened;
            }
            if (open_error) return std::unexpected(mdns::MdnsError{*open_error});
            return std::make_unique<ScriptedResponder>(clock, script, browse_error, record);
        };
        deps->probe = [this](const boost::asio::ip::address_v4& address, uint16_t port) {
            std::lock_guard lock(record->m);
            // Unreachable addresses are counted as well. The count is per address, ports added
            // together.
            ++record->probes[address.to_string()];
            return reachable.contains({address.to_string(), port});
        };
        deps->print_line = [this](std::string_view line) { printed.emplace_back(line); };
        commands::CommandBodies bodies{commands::command_table()};
        attach_discovery_bodies(bodies, std::move(deps), std::make_shared<const PresenceDeps>());
        return bridge_testing::call(bodies, app, name, json);
    }

    int probes_of(const std::string& address) {
        // Uses `find` because `operator[]` would insert a zero entry, and a later check that
        // nothing was probed would then fail.
        std::lock_guard lock(record->m);
        auto it = record->probes.find(address);
        return it == record->probes.end() ? 0 : it->second;
    }

    std::vector<ScriptedEvent> script;
    std::optional<std::string> open_error;
    std::optional<std::string> browse_error;
    // Address and port together, so one host can answer on one port and not on another.
    std::set<std::pair<std::string, uint16_t>> reachable;
    std::shared_ptr<BrowseRecord> record = std::make_shared<BrowseRecord>();
    std::vector<std::string> printed;
    HeadlessApp app;
};

}  // namespace tezgaro::lib::discovery::testing
