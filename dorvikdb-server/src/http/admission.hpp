// Who may hold a connection: the cap on connections from callers that have shown nothing yet, overall and per
// address, and the places kept apart for the peers the options trust and for connections whose caller has shown
// a valid key, so that a device that only opens sockets cannot shut those out.
#pragma once

#include "dorvikdb/server/server.hpp"

#include <boost/asio/ip/tcp.hpp>

#include <cstddef>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

namespace dorvikdb::server {

class Admission;

// One connection's place; given back when it is destroyed.
class ConnectionPlace {
public:
    ConnectionPlace(std::shared_ptr<Admission> admission, bool kept, std::optional<boost::asio::ip::address> address)
        : admission_(std::move(admission)), kept_(kept), address_(std::move(address)) {}
    ConnectionPlace(ConnectionPlace&& other) noexcept;
    ConnectionPlace& operator=(ConnectionPlace&&) = delete;
    ~ConnectionPlace();

    // The caller showed a valid key: the connection moves to a kept place when one is free, and no longer
    // counts against its address.
    void key_shown();

private:
    friend class Admission;
    std::shared_ptr<Admission> admission_;
    bool kept_;
    std::optional<boost::asio::ip::address> address_;
};

class Admission : public std::enable_shared_from_this<Admission> {
public:
    explicit Admission(const SessionOptions& options) : options_(options) {}

    // Never waits: none means the connection is closed without a byte.
    std::optional<ConnectionPlace> admit(const std::optional<boost::asio::ip::tcp::endpoint>& peer);

private:
    friend class ConnectionPlace;
    void release(ConnectionPlace& place);
    void promote(ConnectionPlace& place);
    void leave_address(const std::optional<boost::asio::ip::address>& address);
    bool kept_room() const {
        return options_.kept_connections != 0 && open_kept_ < options_.kept_connections;
    }

    const SessionOptions& options_;
    std::mutex m_;
    // Guarded by m_.
    std::size_t open_rest_ = 0;
    std::size_t open_kept_ = 0;
    struct FromAddress {
        std::size_t open = 0;  // connections not yet shown a key
        bool said = false;     // its refusals were logged; said again once it has none open
    };
    std::map<boost::asio::ip::address, FromAddress> unproven_;
    // A cap's refusals are logged once, and again only after its places have all come free: a device that
    // reconnects as fast as it is refused must not fill the log.
    bool rest_said_ = false;
    bool kept_said_ = false;
};

}  // namespace dorvikdb::server
