#include "network/netlink.hpp"

#include <linux/if.h>
#include <linux/if_addr.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace tezgaro::network {

namespace {

// Closes the socket on every way out.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(Fd&& o) noexcept : fd_(std::exchange(o.fd_, -1)) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    Fd& operator=(Fd&&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }
    int release() { return std::exchange(fd_, -1); }

private:
    int fd_;
};

std::expected<Fd, NetlinkError> open_route_socket(uint32_t groups, int extra_flags) {
    Fd fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC | extra_flags, NETLINK_ROUTE));
    if (fd.get() < 0) return std::unexpected(NetlinkError{errno});
    sockaddr_nl local{};
    local.nl_family = AF_NETLINK;
    local.nl_groups = groups;
    if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&local), sizeof local) != 0) {
        return std::unexpected(NetlinkError{errno});
    }
    return fd;
}

using MessageVisitor = std::function<void(const nlmsghdr&)>;

// Sends one dump request and hands every reply message to `visit` until the dump ends.
std::expected<void, NetlinkError> dump(uint16_t type, uint8_t family, const MessageVisitor& visit) {
    auto fd = open_route_socket(0, 0);
    if (!fd) return std::unexpected(fd.error());
    struct {
        nlmsghdr header;
        rtgenmsg body;
    } request{};
    request.header.nlmsg_len = sizeof request;
    request.header.nlmsg_type = type;
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.header.nlmsg_seq = 1;
    request.body.rtgen_family = family;
    if (::send(fd->get(), &request, sizeof request, 0) < 0) return std::unexpected(NetlinkError{errno});

    std::array<char, 32768> buffer;
    for (;;) {
        const ssize_t got = ::recv(fd->get(), buffer.data(), buffer.size(), 0);
        if (got < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(NetlinkError{errno});
        }
        auto len = static_cast<unsigned>(got);
        for (auto* h = reinterpret_cast<nlmsghdr*>(buffer.data()); NLMSG_OK(h, len); h = NLMSG_NEXT(h, len)) {
            if (h->nlmsg_type == NLMSG_DONE) return {};
            if (h->nlmsg_type == NLMSG_ERROR) {
                const auto* err = static_cast<const nlmsgerr*>(NLMSG_DATA(h));
                if (h->nlmsg_len < NLMSG_LENGTH(sizeof *err)) return std::unexpected(NetlinkError{EPROTO});
                return std::unexpected(NetlinkError{-err->error});
            }
            visit(*h);
        }
        if (got == 0) return std::unexpected(NetlinkError{EPROTO});
    }
}

struct Link {
    std::string name;
    unsigned flags = 0;
    uint8_t operstate = IF_OPER_UNKNOWN;
    bool up() const { return operstate == IF_OPER_UP || (operstate == IF_OPER_UNKNOWN && (flags & IFF_RUNNING) != 0); }
};

// Calls `each(type, payload, length)` for every attribute of a message whose fixed part has `fixed` bytes.
template <typename Each>
void for_each_attribute(const nlmsghdr& h, size_t fixed, Each each) {
    const auto* start = reinterpret_cast<const char*>(NLMSG_DATA(&h)) + NLMSG_ALIGN(fixed);
    if (h.nlmsg_len < NLMSG_LENGTH(fixed)) return;
    int len = static_cast<int>(h.nlmsg_len - NLMSG_LENGTH(NLMSG_ALIGN(fixed)));
    for (auto* a = reinterpret_cast<const rtattr*>(start); RTA_OK(a, len); a = RTA_NEXT(a, len)) {
        each(a->rta_type, static_cast<const unsigned char*>(RTA_DATA(a)), RTA_PAYLOAD(a));
    }
}

std::expected<std::map<int, Link>, NetlinkError> links() {
    std::map<int, Link> out;
    auto done = dump(RTM_GETLINK, AF_UNSPEC, [&](const nlmsghdr& h) {
        if (h.nlmsg_type != RTM_NEWLINK || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifinfomsg))) return;
        const auto* info = static_cast<const ifinfomsg*>(NLMSG_DATA(&h));
        Link link;
        link.flags = info->ifi_flags;
        for_each_attribute(h, sizeof(ifinfomsg), [&](unsigned short type, const unsigned char* data, size_t n) {
            if (type == IFLA_IFNAME && n > 0)
                link.name.assign(reinterpret_cast<const char*>(data), strnlen(reinterpret_cast<const char*>(data), n));
            if (type == IFLA_OPERSTATE && n >= 1) link.operstate = data[0];
        });
        out[info->ifi_index] = std::move(link);
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::optional<boost::asio::ip::address> address_of(uint8_t family, const unsigned char* data, size_t n) {
    if (family == AF_INET && n == 4) {
        boost::asio::ip::address_v4::bytes_type b;
        std::copy_n(data, 4, b.begin());
        return boost::asio::ip::address_v4(b);
    }
    if (family == AF_INET6 && n == 16) {
        boost::asio::ip::address_v6::bytes_type b;
        std::copy_n(data, 16, b.begin());
        return boost::asio::ip::address_v6(b);
    }
    return std::nullopt;
}

}  // namespace

std::string NetlinkError::text() const { return std::strerror(errno_value); }

std::expected<std::vector<InterfaceAddress>, NetlinkError> interface_addresses() {
    auto table = links();
    if (!table) return std::unexpected(table.error());
    std::vector<InterfaceAddress> out;
    auto done = dump(RTM_GETADDR, AF_UNSPEC, [&](const nlmsghdr& h) {
        if (h.nlmsg_type != RTM_NEWADDR || h.nlmsg_len < NLMSG_LENGTH(sizeof(ifaddrmsg))) return;
        const auto* info = static_cast<const ifaddrmsg*>(NLMSG_DATA(&h));
        uint32_t flags = info->ifa_flags;
        std::optional<boost::asio::ip::address> local, address;
        for_each_attribute(h, sizeof(ifaddrmsg), [&](unsigned short type, const unsigned char* data, size_t n) {
            if (type == IFA_LOCAL) local = address_of(info->ifa_family, data, n);
            if (type == IFA_ADDRESS) address = address_of(info->ifa_family, data, n);
            if (type == IFA_FLAGS && n >= 4) std::memcpy(&flags, data, 4);
        });
        // Duplicate-address detection still running or failed: the address is not usable yet.
        if ((flags & (IFA_F_TENTATIVE | IFA_F_DADFAILED)) != 0) return;
        // On a point-to-point link IFA_ADDRESS is the peer's; IFA_LOCAL is ours.
        const auto own = local ? local : address;
        if (!own) return;
        InterfaceAddress entry;
        entry.index = static_cast<int>(info->ifa_index);
        entry.address = *own;
        entry.prefix_length = info->ifa_prefixlen;
        if (const auto it = table->find(entry.index); it != table->end()) {
            entry.name = it->second.name;
            entry.up = it->second.up();
            entry.loopback = (it->second.flags & IFF_LOOPBACK) != 0;
            entry.multicast = (it->second.flags & IFF_MULTICAST) != 0;
        }
        out.push_back(std::move(entry));
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

std::expected<std::vector<int>, NetlinkError> default_route_interfaces() {
    std::vector<int> out;
    auto done = dump(RTM_GETROUTE, AF_INET, [&](const nlmsghdr& h) {
        if (h.nlmsg_type != RTM_NEWROUTE || h.nlmsg_len < NLMSG_LENGTH(sizeof(rtmsg))) return;
        const auto* info = static_cast<const rtmsg*>(NLMSG_DATA(&h));
        if (info->rtm_family != AF_INET || info->rtm_dst_len != 0 || info->rtm_type != RTN_UNICAST) return;
        uint32_t table_id = info->rtm_table;
        std::optional<int> oif;
        for_each_attribute(h, sizeof(rtmsg), [&](unsigned short type, const unsigned char* data, size_t n) {
            if (type == RTA_TABLE && n >= 4) std::memcpy(&table_id, data, 4);
            if (type == RTA_OIF && n >= 4) {
                int index = 0;
                std::memcpy(&index, data, 4);
                oif = index;
            }
        });
        if (table_id != RT_TABLE_MAIN || !oif) return;
        if (std::find(out.begin(), out.end(), *oif) == out.end()) out.push_back(*oif);
    });
    if (!done) return std::unexpected(done.error());
    return out;
}

bool same_ipv4_subnet(const boost::asio::ip::address_v4& own, uint8_t prefix_length,
                      const boost::asio::ip::address_v4& peer) {
    if (prefix_length == 0) return true;
    const uint32_t mask = prefix_length >= 32 ? 0xFFFFFFFFu : ~(0xFFFFFFFFu >> prefix_length);
    return (own.to_uint() & mask) == (peer.to_uint() & mask);
}

std::expected<int, NetlinkError> open_change_socket() {
    auto fd = open_route_socket(RTMGRP_LINK | RTMGRP_IPV4_IFADDR, SOCK_NONBLOCK);
    if (!fd) return std::unexpected(fd.error());
    return fd->release();
}

}  // namespace tezgaro::network
