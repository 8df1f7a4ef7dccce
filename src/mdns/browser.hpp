// Browsing a service type and looking up a host name: the events a caller takes from a running responder.
#pragma once

#include "mdns/event_queue.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tezgaro::mdns {

struct SearchStarted {
    std::string service_type;
};
struct ServiceFound {
    std::string service_type;
    std::string fullname;
};
// A service whose SRV, TXT and address records are all known.
struct ResolvedService {
    std::string service_type;
    std::string fullname;  // the instance name followed by the type ("Kasa._tezgaro-pos._tcp.local.")
    std::string host;      // "KASA-1.local."
    uint16_t port = 0;
    std::set<boost::asio::ip::address_v4> addresses;
    std::vector<std::string> txt;  // the TXT strings as received

    // By key without letter case: none when absent, "" without a value or with a value that is not UTF-8.
    std::optional<std::string> txt_value(std::string_view key) const;
    bool operator==(const ResolvedService&) const = default;
};
struct ServiceRemoved {
    std::string service_type;
    std::string fullname;
};
struct SearchStopped {
    std::string service_type;  // the host name, for a host lookup
};

using BrowseEvent = std::variant<SearchStarted, ServiceFound, ResolvedService, ServiceRemoved, SearchStopped>;

struct HostAddresses {
    std::string host;
    std::set<boost::asio::ip::address_v4> addresses;
};
using HostEvent = std::variant<HostAddresses, SearchStopped>;

// A receiver of events that ends its search when released. `next` blocks the calling thread up to the deadline.
template <typename Event>
class Search {
public:
    Search(std::shared_ptr<EventQueue<Event>> queue, std::function<void()> stop)
        : queue_(std::move(queue)), stop_(std::move(stop)) {}
    Search(Search&& o) noexcept : queue_(std::move(o.queue_)), stop_(std::exchange(o.stop_, nullptr)) {}
    Search& operator=(Search&& o) noexcept {
        if (this != &o) {
            if (stop_) stop_();
            queue_ = std::move(o.queue_);
            stop_ = std::exchange(o.stop_, nullptr);
        }
        return *this;
    }
    ~Search() {
        if (stop_) stop_();
    }

    std::optional<Event> next(std::chrono::steady_clock::time_point deadline) { return queue_->next(deadline); }
    std::optional<Event> try_next() { return queue_->try_next(); }
    // True once the search has ended and every event has been taken.
    bool finished() const { return queue_->closed_and_empty(); }

private:
    std::shared_ptr<EventQueue<Event>> queue_;
    std::function<void()> stop_;
};

using Browser = Search<BrowseEvent>;
using HostLookup = Search<HostEvent>;

}  // namespace tezgaro::mdns
