/*
 * Picks an IPv4 address on which a service really answers. Addresses are filtered, sorted by LAN
 * preference and stripped of duplicates, then probed in parallel, and the most preferred one that
 * answered wins, even if another was quicker. service_ipv4s also keeps failed services in a list
 * owned by the caller, so a known failure is not probed again.
 */
#include "mdns_address/address_probe.hpp"

#include "mdns_address/lan_preference_private.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

#include <algorithm>
#include <future>
#include <string>
#include <system_error>

namespace tezgaro::mdns_address {

namespace asio = boost::asio;
using asio::ip::address_v4;

namespace {

// A probe whose thread could not be started counts as an address that did not answer.
std::future<bool> start_probe(const Probe& probe, const address_v4& address, uint16_t port) {
    // std::async throws when no thread can be started. The ready-made false future keeps one
    // result for each address, so positions still match the list.
    try {
        return std::async(std::launch::async, probe, address, port);
    } catch (const std::system_error&) {
        std::promise<bool> unanswered;
        unanswered.set_value(false);
        return unanswered.get_future();
    }
}

}  // namespace

bool tcp_probe_worker(const address_v4& address, uint16_t port) {
    return tcp_connects_within(address, port, PROBE_TIMEOUT);
}

// The connect and the timer race on one io_context. Both handlers run inside io.run() on this
// thread, so connected needs no lock, and the locals they capture outlive them.
bool tcp_connects_within(const address_v4& address, uint16_t port, std::chrono::milliseconds limit) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    asio::steady_timer deadline(io, limit);
    bool connected = false;
    socket.async_connect({address, port}, [&](boost::system::error_code ec) {
        connected = !ec;
        // Without this, run() would wait out the full limit even after a quick answer.
        deadline.cancel();
    });
    deadline.async_wait([&](boost::system::error_code ec) {
        // A cancelled wait arrives with an error and is ignored. A real expiry closes the socket,
        // which ends a pending connect with an error and leaves connected false.
        if (!ec) socket.close();
    });
    io.run();
    return connected;
}

std::vector<address_v4> preference_list(std::span<const asio::ip::address> addresses) {
    std::vector<address_v4> list;
    for (const auto& address : addresses) {
        if (address.is_v4()) list.push_back(address.to_v4());
    }
    sort_ipv4_by_lan_preference(list);
    // std::unique removes neighbours only, so it relies on the sort to bring equal addresses
    // together.
    list.erase(std::unique(list.begin(), list.end()), list.end());
    return list;
}

std::optional<address_v4> first_answering(std::span<const address_v4> list, uint16_t port, const Probe& probe) {
    std::vector<std::future<bool>> probes;
    probes.reserve(list.size());
    // All probes are started before the first is waited for, so slow addresses overlap in time. An
    // empty list starts none and ends in nullopt.
    for (const auto& address : list) probes.push_back(start_probe(probe, address, port));
    const std::vector<bool> answered = join_probe_results(std::move(probes));
    for (size_t i = 0; i < list.size(); ++i) {
        if (answered[i]) return list[i];
    }
    return std::nullopt;
}

std::optional<address_v4> sorted_ipv4s(std::span<const asio::ip::address> addresses, uint16_t port,
                                       const Probe& probe) {
    return first_answering(preference_list(addresses), port, probe);
}

std::optional<address_v4> service_ipv4s(std::vector<UnreachableService>& unreachable, std::string_view name,
                                        uint16_t port, std::span<const asio::ip::address> addresses,
                                        const Probe& probe) {
    UnreachableService candidate{.name = std::string(name), .port = port, .addresses = preference_list(addresses)};
    // An entry already listed is given up without a probe. Nothing here takes entries out again.
    if (contains_service_entry(candidate, unreachable)) return std::nullopt;
    if (auto answered = first_answering(candidate.addresses, port, probe)) return answered;
    // The move comes last because the probe above still reads candidate.addresses. A service
    // without IPv4 addresses ends up here too.
    unreachable.push_back(std::move(candidate));
    return std::nullopt;
}

}  // namespace tezgaro::mdns_address
