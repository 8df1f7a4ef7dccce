// The responder's state and transport on the runtime: the socket, the interfaces it serves, what is registered,
// the record cache and the running searches. What it answers and asks is decided in mdns/answers.hpp and
// mdns/searches.hpp. Everything below runs on `strand` only; the handles post to it.
#pragma once

#include "mdns/browser.hpp"
#include "mdns/mdns_error.hpp"
#include "mdns/message.hpp"
#include "mdns/record_cache_private.hpp"
#include "mdns/searches_private.hpp"
#include "mdns/service_info.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/udp.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>
#include <vector>

namespace tezgaro::mdns::detail {

using boost::asio::ip::address_v4;

// One interface we serve: its IPv4 addresses with their prefix lengths.
struct ServedInterface {
    int index = 0;
    std::vector<std::pair<address_v4, uint8_t>> addresses;

    std::vector<address_v4> own_addresses() const;
    bool on_link(const address_v4& peer) const;
    bool operator==(const ServedInterface&) const = default;
};

// A search with the queue its events go to.
struct BrowseState : BrowseSearch {
    std::shared_ptr<EventQueue<BrowseEvent>> queue;
};

struct LookupState : LookupSearch {
    std::shared_ptr<EventQueue<HostEvent>> queue;
};

class ResponderCore : public std::enable_shared_from_this<ResponderCore> {
public:
    explicit ResponderCore(boost::asio::any_io_executor executor);

    std::expected<void, MdnsError> open_sockets();
    void start();  // on the strand: the receive loops and the first refresh

    // Registration names, checked on the caller's thread so that a duplicate is refused at once.
    std::mutex names_mutex;
    std::set<std::string> names;  // guarded by names_mutex; lower-case full names
    bool accepting = true;        // guarded by names_mutex; false after shutdown or release

    // All below on the strand.
    void add_registration(ServiceInfo info);
    void remove_registration(const std::string& fullname);
    void shutdown();
    void close();
    void start_browse(uint64_t id, Name type, std::shared_ptr<EventQueue<BrowseEvent>> queue);
    void stop_browse(uint64_t id);
    void start_lookup(uint64_t id, Name host, Clock::time_point deadline, std::shared_ptr<EventQueue<HostEvent>> queue);
    void stop_lookup(uint64_t id);

    boost::asio::strand<boost::asio::any_io_executor> strand;
    std::atomic<uint64_t> next_search_id{1};

private:
    // Transport (responder.cpp).
    void receive_loop();
    void watch_loop();
    void read_datagrams();
    void handle_datagram(std::span<const uint8_t> bytes, int ifindex, const boost::asio::ip::udp::endpoint& from);
    void refresh_interfaces();
    void send(const ServedInterface& iface, const std::vector<uint8_t>& packet,
              const boost::asio::ip::udp::endpoint& to);
    void send_multicast(const ServedInterface& iface, const std::vector<uint8_t>& packet);
    // Records as as many packets as they need: answers split across packets, additionals only where they fit.
    void send_records(const ServedInterface& iface, const boost::asio::ip::udp::endpoint& to, uint16_t id,
                      const std::vector<Question>& questions, const std::vector<Record>& answers,
                      const std::vector<Record>& additionals);
    void send_query(const std::vector<Question>& questions);

    // Answers and announcements, as mdns/answers.hpp decides them (responder.cpp).
    void announce(const std::string& key, int round);
    void goodbye(const ServiceInfo& info, bool host_records);
    void answer(const Message& query, const ServedInterface& iface, const boost::asio::ip::udp::endpoint& from);

    // Searches, as mdns/searches.hpp decides them (browser.cpp).
    void handle_response(const Message& response);
    void browse_tick(uint64_t id);
    void lookup_tick(uint64_t id);
    void update_browse(BrowseState& browse, const std::vector<Record>& heard, const std::vector<Record>& gone);
    void try_resolve(BrowseState& browse, BrowseInstance& instance);
    void update_lookup(LookupState& lookup);
    void expire_cache();
    void schedule_expiry();
    void end_searches();

    // One timer for everything that waits: announcements, question schedules, deadlines, cache expiry.
    void at(Clock::time_point when, std::function<void()> what);
    void arm_timer();

    boost::asio::ip::udp::socket socket_;
    boost::asio::posix::stream_descriptor watch_;
    boost::asio::steady_timer timer_;
    std::multimap<Clock::time_point, std::function<void()>> agenda_;
    std::optional<Clock::time_point> armed_for_;
    std::vector<ServedInterface> interfaces_;
    std::map<std::string, ServiceInfo> registrations_;  // by lower-case full name
    RecordCache cache_;
    std::optional<Clock::time_point> expiry_armed_for_;
    std::map<uint64_t, BrowseState> browses_;
    std::map<uint64_t, LookupState> lookups_;
    bool closed_ = false;
};

}  // namespace tezgaro::mdns::detail
