// Our mDNS responder and browser (IPv4, a subset of RFC 6762/6763): one UDP socket on port 5353 of every up
// multicast interface, run on the caller's runtime with no thread of its own. It announces and answers for
// the services registered with it, and browses and looks up hosts for its callers.
//
// Every call may come from any thread; the work is posted to the runtime. Releasing the handle closes the
// socket without goodbyes and leaves nothing running; `shutdown` sends goodbyes first.
#pragma once

#include "mdns/browser.hpp"
#include "mdns/mdns_error.hpp"
#include "mdns/service_info.hpp"

#include <boost/asio/any_io_executor.hpp>

#include <chrono>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace tezgaro::mdns {

namespace detail {
class ResponderCore;
}

class Responder {
public:
    // Opens the socket on 0.0.0.0:5353 and joins the mDNS group on every up multicast IPv4 interface.
    static std::expected<Responder, MdnsError> open(boost::asio::any_io_executor executor);

    Responder(Responder&&) noexcept;
    Responder& operator=(Responder&&) noexcept;
    ~Responder();

    // Announces the service (twice, a second apart) and answers for it from now on. A full name already
    // registered here is refused.
    std::expected<void, MdnsError> register_service(ServiceInfo info);
    // Goodbye for the service, then it is forgotten. Posted; the caller does not wait.
    void unregister(std::string fullname);
    // Goodbyes for everything, ends every search, closes. Posted; the caller does not wait.
    void shutdown();

    // Browses `service_type` ("_tezgaro-pos._tcp.local."): a question at once, then at 1, 2, 4 … s up to 60 s.
    std::expected<Browser, MdnsError> browse(std::string_view service_type);
    // Looks up the addresses of `host` ("KASA-1.local."); the search stops when `timeout` has passed.
    std::expected<HostLookup, MdnsError> resolve_hostname(std::string_view host, std::chrono::milliseconds timeout);

private:
    explicit Responder(std::shared_ptr<detail::ResponderCore> core);
    std::shared_ptr<detail::ResponderCore> core_;
};

}  // namespace tezgaro::mdns
