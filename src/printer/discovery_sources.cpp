// The system side of discovery: our mDNS responder, the kernel's interface table and TCP connects.
#include "mdns/responder.hpp"
#include "printer/allowlist.hpp"
#include "printer/discovery_private.hpp"
#include "printer/raw_send.hpp"

#include <variant>

namespace tezgaro::printer {

namespace {

// Adapts the responder to the polling interface of discovery. It owns the responder, the host
// lookup and one browser per service type, and turns their events into finds.
class ResponderBrowsing final : public MdnsBrowsing {
public:
    explicit ResponderBrowsing(mdns::Responder responder) : responder_(std::move(responder)) {}

    std::expected<void, std::string> resolve_hostname(std::string_view host,
                                                      std::chrono::milliseconds timeout) override {
        auto lookup = responder_.resolve_hostname(host, timeout);
        if (!lookup) return std::unexpected(lookup.error().text);
        // Keeping the lookup object is what lets take_ready poll it; a second call would replace
        // the first lookup.
        lookup_.emplace(std::move(*lookup));
        return {};
    }

    std::expected<void, std::string> browse(std::string_view service_type) override {
        auto browser = responder_.browse(service_type);
        if (!browser) return std::unexpected(browser.error().text);
        // The type is stored beside its browser because it becomes the protocol of each find from
        // that browser.
        browsers_.emplace_back(std::string(service_type), std::move(*browser));
        return {};
    }

    // Drains each source until it has no event left, without waiting. Events other than host
    // addresses and resolved services are taken out and dropped, so they do not hold up later
    // ones.
    std::vector<MdnsFind> take_ready() override {
        std::vector<MdnsFind> finds;
        while (lookup_) {
            auto event = lookup_->try_next();
            if (!event) break;
            if (const auto* found = std::get_if<mdns::HostAddresses>(&*event)) {
                finds.push_back(
                    MdnsFind{.name = found->host, .addresses = found->addresses, .protocol = "mdns-hostname"});
            }
        }
        for (auto& [type, browser] : browsers_) {
            while (auto event = browser.try_next()) {
                if (const auto* service = std::get_if<mdns::ResolvedService>(&*event)) {
                    finds.push_back(service_find(type, *service));
                }
            }
        }
        return finds;
    }

    // The responder's shutdown is posted and cannot fail.
    std::expected<void, std::string> shutdown() override {
        // The lookup and the browsers go before the responder is stopped, so a take_ready after
        // this returns nothing.
        lookup_.reset();
        browsers_.clear();
        responder_.shutdown();
        return {};
    }

private:
    // The manufacturer comes from the "manufacturer" key, or from "mfg" when that is absent. With
    // neither, the field stays empty and the printer is still reported.
    static MdnsFind service_find(const std::string& type, const mdns::ResolvedService& service) {
        auto manufacturer = service.txt_value("manufacturer");
        if (!manufacturer) manufacturer = service.txt_value("mfg");
        return MdnsFind{.name = service.fullname,
                        .addresses = service.addresses,
                        .model = service.txt_value("ty"),
                        .manufacturer = std::move(manufacturer),
                        .protocol = type};
    }

    // Declared first and so destroyed last: the lookup and the browsers are gone before the
    // responder is, even when shutdown was not called.
    mdns::Responder responder_;
    std::optional<mdns::HostLookup> lookup_;
    std::vector<std::pair<std::string, mdns::Browser>> browsers_;
};

// An address that yields no endpoint counts as not reachable, the same as a failed connection.
bool probe_9100(const boost::asio::ip::address_v4& address, std::chrono::milliseconds timeout) {
    const auto endpoint = printer_socket_addr(address.to_string(), RAW_PRINT_PORT);
    return endpoint && tcp_connects(*endpoint, timeout);
}

}  // namespace

// The executor is captured by value, so start_mdns can be called after this function has returned.
// Both the responder's and the interface table's errors are reduced to text here, since discovery
// adds its own failure code.
DiscoverySources system_discovery_sources(boost::asio::any_io_executor executor) {
    return DiscoverySources{
        .start_mdns = [executor]() -> std::expected<std::unique_ptr<MdnsBrowsing>, std::string> {
            auto responder = mdns::Responder::open(executor);
            if (!responder) return std::unexpected(responder.error().text);
            return std::make_unique<ResponderBrowsing>(std::move(*responder));
        },
        .interfaces = []() -> std::expected<std::vector<network::InterfaceAddress>, std::string> {
            auto table = network::interface_addresses();
            if (!table) return std::unexpected(table.error().text());
            return std::move(*table);
        },
        .probe = probe_9100,
    };
}

}  // namespace tezgaro::printer
