/*
 * Runs mDNS over one UDP socket and turns registrations into announcements, answers and goodbyes.
 * Public calls touch the shared names only under names_mutex, then post the rest to the core's
 * strand, where interfaces, registrations and timed work need no lock. Each pending wait holds a
 * shared pointer to the core and is renewed until closed_ is set, after which the last handlers
 * finish and let the core go. Datagrams pass from read_datagrams through handle_datagram to answer
 * or handle_response, while delayed work goes through at and a single timer.
 */
#include "mdns/responder.hpp"

#include "mdns/answers_private.hpp"
#include "mdns/packet_reader.hpp"
#include "mdns/packet_writer.hpp"
#include "mdns/responder_core_private.hpp"
#include "network/netlink.hpp"

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/post.hpp>

#include <fmt/format.h>

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tezgaro::mdns {

namespace asio = boost::asio;
using asio::ip::udp;

namespace detail {

namespace {

const address_v4 GROUP = asio::ip::make_address_v4(wire::GROUP_V4);

bool set_ip_option(int fd, int name, int value) {
    return ::setsockopt(fd, IPPROTO_IP, name, &value, sizeof value) == 0;
}

enum class Membership { join, leave };

// The interface is named by its index, not by an address, so a membership holds while the
// interface's addresses change.
void membership(int fd, int ifindex, Membership change) {
    ip_mreqn request{};
    request.imr_multiaddr.s_addr = htonl(GROUP.to_uint());
    request.imr_ifindex = ifindex;
    // A second join of the same group (EADDRINUSE) or a drop on a vanished interface changes nothing.
    ::setsockopt(fd, IPPROTO_IP, change == Membership::join ? IP_ADD_MEMBERSHIP : IP_DROP_MEMBERSHIP, &request,
                 sizeof request);
}

std::unexpected<MdnsError> system_failure(std::string_view what, int error) {
    return std::unexpected(MdnsError{fmt::format("{}: {}", what, std::strerror(error))});
}

// One datagram with its peer's address and room for control messages (the interface it came in by or leaves by).
template <size_t N>
msghdr datagram_header(sockaddr_in& peer, iovec& data, std::array<char, N>& control) {
    // The header only points at peer, data and control, so all three must outlive it. On receive,
    // the kernel overwrites both lengths with what it filled in.
    msghdr msg{};
    msg.msg_name = &peer;
    msg.msg_namelen = sizeof peer;
    msg.msg_iov = &data;
    msg.msg_iovlen = 1;
    msg.msg_control = control.data();
    msg.msg_controllen = control.size();
    return msg;
}

}  // namespace

std::vector<address_v4> ServedInterface::own_addresses() const {
    std::vector<address_v4> out;
    for (const auto& [address, prefix] : addresses) out.push_back(address);
    return out;
}

bool ServedInterface::on_link(const address_v4& peer) const {
    return std::any_of(addresses.begin(), addresses.end(),
                       [&](const auto& a) { return network::same_ipv4_subnet(a.first, a.second, peer); });
}

// The sockets and the timer are built from strand, so it has to stay declared ahead of them in the
// class.
ResponderCore::ResponderCore(asio::any_io_executor executor)
    : strand(asio::make_strand(executor)), socket_(strand), watch_(strand), timer_(strand) {}

std::expected<void, MdnsError> ResponderCore::open_sockets() {
    boost::system::error_code ec;
    socket_.open(udp::v4(), ec);
    if (ec) return std::unexpected(MdnsError{"UDP soketi açılamadı: " + ec.message()});
    // Set before bind, so that the port can be shared with another mDNS program on this host that
    // also allows reuse.
    socket_.set_option(udp::socket::reuse_address(true), ec);
    const int fd = socket_.native_handle();
    // The chain stops at the first failure, so errno below belongs to the option that failed.
    // Loopback lets other programs on this host hear our multicasts. IP_PKTINFO makes the kernel
    // report the arrival interface, which read_datagrams needs because one socket serves them all.
    if (ec || !set_ip_option(fd, IP_MULTICAST_LOOP, 1) || !set_ip_option(fd, IP_MULTICAST_TTL, wire::MULTICAST_TTL) ||
        !set_ip_option(fd, IP_TTL, wire::MULTICAST_TTL) || !set_ip_option(fd, IP_PKTINFO, 1)) {
        return system_failure("UDP soketi ayarlanamadı", ec ? ec.value() : errno);
    }
    socket_.bind(udp::endpoint(address_v4::any(), wire::PORT), ec);
    if (ec)
        return std::unexpected(MdnsError{fmt::format("UDP {} kapısına bağlanılamadı: {}", wire::PORT, ec.message())});
    socket_.non_blocking(true, ec);
    auto watch = network::open_change_socket();
    if (!watch) return std::unexpected(MdnsError{"ağ değişiklikleri izlenemiyor: " + watch.error().text()});
    // From a successful assign on, watch_ owns the descriptor and closes it; after a failed one it
    // is still ours to close.
    watch_.assign(*watch, ec);
    if (ec) {
        ::close(*watch);
        return std::unexpected(MdnsError{"ağ değişiklikleri izlenemiyor: " + ec.message()});
    }
    // Only a trial read, so that a failure reaches the caller of open. The list is dropped here:
    // refresh_interfaces reads it again on the strand, where it has nobody to report an error to.
    if (auto list = network::interface_addresses(); !list) {
        return std::unexpected(MdnsError{"ağ arabirimleri okunamadı: " + list.error().text()});
    }
    return {};
}

// Responder::open posts this before it returns the handle, so it runs ahead of any registration,
// which then finds interfaces_ already filled.
void ResponderCore::start() {
    if (closed_) return;
    refresh_interfaces();
    receive_loop();
    watch_loop();
}

// A wait covers one wake-up, so the handler starts the next one after reading. Closing the socket
// ends a pending wait with an error, which breaks the chain and releases self.
void ResponderCore::receive_loop() {
    socket_.async_wait(udp::socket::wait_read,
                       asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec) {
                           if (ec || self->closed_) return;
                           self->read_datagrams();
                           self->receive_loop();
                       }));
}

void ResponderCore::watch_loop() {
    watch_.async_wait(asio::posix::stream_descriptor::wait_read,
                      asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec) {
                          if (ec || self->closed_) return;
                          std::array<char, 8192> drain;
                          // The messages' content is not used, since the refresh reads the whole
                          // interface list anew. Draining comes first: a change that arrives
                          // during the refresh leaves the socket readable and causes another
                          // round.
                          while (::recv(self->watch_.native_handle(), drain.data(), drain.size(), MSG_DONTWAIT) > 0) {}
                          self->refresh_interfaces();
                          self->watch_loop();
                      }));
}

void ResponderCore::read_datagrams() {
    // One more byte than we accept, so that an oversized datagram shows as truncated and is dropped.
    std::array<uint8_t, wire::MAX_PACKET + 1> buffer;
    // At most 64 datagrams per wake-up, so that a busy network cannot keep timers and posted calls
    // off the strand. What is left keeps the socket readable, and the next wait completes at once.
    for (int i = 0; i < 64 && !closed_; ++i) {
        sockaddr_in from{};
        iovec iov{buffer.data(), buffer.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo)) + 64> control{};
        msghdr msg = datagram_header(from, iov, control);
        const ssize_t got = ::recvmsg(socket_.native_handle(), &msg, MSG_DONTWAIT);
        if (got < 0) return;  // nothing more now (or an error the next wait will show)
        // Cut-off control data is dropped too, since the arrival interface may be what was lost.
        if ((msg.msg_flags & (MSG_TRUNC | MSG_CTRUNC)) != 0 || from.sin_family != AF_INET) continue;
        // Stays 0 when no packet info came along. Kernel interface indexes start at 1, so
        // handle_datagram then finds no interface and drops the datagram.
        int ifindex = 0;
        for (auto* c = CMSG_FIRSTHDR(&msg); c; c = CMSG_NXTHDR(&msg, c)) {
            if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                in_pktinfo info;
                std::memcpy(&info, CMSG_DATA(c), sizeof info);
                ifindex = info.ipi_ifindex;
            }
        }
        const udp::endpoint sender(address_v4(ntohl(from.sin_addr.s_addr)), ntohs(from.sin_port));
        handle_datagram(std::span<const uint8_t>(buffer.data(), static_cast<size_t>(got)), ifindex, sender);
    }
}

void ResponderCore::handle_datagram(std::span<const uint8_t> bytes, int ifindex, const udp::endpoint& from) {
    const auto iface = std::find_if(interfaces_.begin(), interfaces_.end(),
                                    [&](const ServedInterface& i) { return i.index == ifindex; });
    if (iface == interfaces_.end()) return;
    Message message;
    if (read_message(bytes, message) != WireError::none) return;
    if ((message.flags & wire::FLAG_OPCODE_MASK) != 0) return;
    // A response counts only when sent from the mDNS port. A query may come from any port; answer
    // uses that port to choose between a multicast and a direct reply.
    if (message.is_response()) {
        if (from.port() == wire::PORT) handle_response(message);
        return;
    }
    // Questions from beyond the interface's own subnets are not for us to answer (RFC 6762 §11).
    if (!iface->on_link(from.address().to_v4())) return;
    const ServedInterface copy = *iface;
    answer(message, copy, from);
}

// Rebuilds the served interfaces from the system's list and adjusts the group memberships by the
// difference. If the list cannot be read, the previous interfaces stay in use.
void ResponderCore::refresh_interfaces() {
    auto list = network::interface_addresses();
    if (!list) return;
    std::vector<ServedInterface> now;
    for (const auto& a : *list) {
        if (!a.up || a.loopback || !a.multicast || !a.address.is_v4()) continue;
        // The list has one row per address, so rows with the same index are gathered: two
        // addresses on interface 2 give one entry holding both.
        auto it = std::find_if(now.begin(), now.end(), [&](const ServedInterface& i) { return i.index == a.index; });
        if (it == now.end()) it = now.insert(now.end(), ServedInterface{a.index, {}});
        it->addresses.emplace_back(a.address.to_v4(), a.prefix_length);
    }
    const int fd = socket_.native_handle();
    bool changed = false;
    for (const auto& iface : now) {
        const auto old = std::find_if(interfaces_.begin(), interfaces_.end(),
                                      [&](const ServedInterface& i) { return i.index == iface.index; });
        // Only a new index joins. If interface 2 merely gains an address, its membership is kept,
        // but the entries differ and changed becomes true. An interface that disappears does not
        // set it, as there is nothing new to announce.
        if (old == interfaces_.end()) membership(fd, iface.index, Membership::join);
        if (old == interfaces_.end() || !(*old == iface)) changed = true;
    }
    for (const auto& old : interfaces_) {
        if (std::none_of(now.begin(), now.end(), [&](const ServedInterface& i) { return i.index == old.index; })) {
            membership(fd, old.index, Membership::leave);
        }
    }
    // Must precede the announcements below, because announce sends on whatever interfaces_ holds.
    interfaces_ = std::move(now);
    if (!changed) return;
    // New or changed addresses: tell the LAN what we answer for now.
    for (const auto& [key, info] : registrations_) {
        if (info.addr_auto()) announce(key, 0);
    }
}

void ResponderCore::send(const ServedInterface& iface, const std::vector<uint8_t>& packet, const udp::endpoint& to) {
    sockaddr_in dest{};
    dest.sin_family = AF_INET;
    dest.sin_port = htons(to.port());
    dest.sin_addr.s_addr = htonl(to.address().to_v4().to_uint());
    // The iovec field is not const, but sendmsg only reads from it, so the caller's packet stays
    // untouched.
    iovec iov{const_cast<uint8_t*>(packet.data()), packet.size()};
    alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
    msghdr msg = datagram_header(dest, iov, control);
    cmsghdr* c = CMSG_FIRSTHDR(&msg);
    c->cmsg_level = IPPROTO_IP;
    c->cmsg_type = IP_PKTINFO;
    c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    // The interface the packet leaves by, and our address on it as the source.
    in_pktinfo info{};
    info.ipi_ifindex = iface.index;
    if (!iface.addresses.empty()) info.ipi_spec_dst.s_addr = htonl(iface.addresses.front().first.to_uint());
    std::memcpy(CMSG_DATA(c), &info, sizeof info);
    // A datagram the kernel cannot take now is lost as on the wire; the schedules ask and announce again.
    ::sendmsg(socket_.native_handle(), &msg, MSG_DONTWAIT | MSG_NOSIGNAL);
}

void ResponderCore::send_multicast(const ServedInterface& iface, const std::vector<uint8_t>& packet) {
    send(iface, packet, udp::endpoint(GROUP, wire::PORT));
}

void ResponderCore::send_records(const ServedInterface& iface, const udp::endpoint& to, uint16_t id,
                                 const std::vector<Question>& questions, const std::vector<Record>& answers,
                                 const std::vector<Record>& additionals) {
    // Every packet of a split reply starts with the same id and questions, so a direct reply stays
    // matched to its query in each part.
    const auto fresh = [&] {
        PacketWriter w(id, wire::FLAG_RESPONSE | wire::FLAG_AUTHORITATIVE);
        for (const auto& q : questions) w.add_question(q);
        return w;
    };
    PacketWriter w = fresh();
    // When a record does not fit, the packet so far is sent and the record opens the next one. If
    // three of five answers fit, the first packet carries three and the second two, plus the
    // additionals that still fit there.
    for (const auto& r : answers) {
        if (w.add_answer(r)) continue;
        if (w.count(1) == 0) continue;  // a record that fits no packet is not sent
        send(iface, std::move(w).finish(), to);
        w = fresh();
        w.add_answer(r);
    }
    for (const auto& r : additionals) w.add_additional(r);  // what does not fit is left out
    if (w.count(1) > 0) send(iface, std::move(w).finish(), to);
}

void ResponderCore::send_query(const std::vector<Question>& questions) {
    for (const auto& iface : interfaces_) {
        PacketWriter w(0, 0);
        for (const auto& q : questions) w.add_question(q);
        send_multicast(iface, std::move(w).finish());
    }
}

void ResponderCore::add_registration(ServiceInfo info) {
    if (closed_) return;
    auto key = lower_name(info.full_name());
    registrations_.insert_or_assign(key, std::move(info));
    announce(key, 0);
}

// Round 0 schedules round 1, which schedules nothing more. The repeat carries the key, not the
// service, and looks it up again, so one removed within that second is not announced after its
// goodbye. Capturing plain this is enough: the agenda belongs to the core, and the timer handler
// that runs it holds a shared pointer.
void ResponderCore::announce(const std::string& key, int round) {
    if (closed_) return;
    const auto it = registrations_.find(key);
    if (it == registrations_.end()) return;
    for (const auto& iface : interfaces_) {
        send_records(iface, udp::endpoint(GROUP, wire::PORT), 0, {}, announcement(it->second, iface.own_addresses()),
                     {});
    }
    // Announced twice, a second apart (RFC 6762 §8.3).
    if (round == 0) at(Clock::now() + std::chrono::seconds(1), [this, key] { announce(key, 1); });
}

void ResponderCore::goodbye(const ServiceInfo& info, bool host_records) {
    for (const auto& iface : interfaces_) {
        send_records(iface, udp::endpoint(GROUP, wire::PORT), 0, {},
                     announcement(info, iface.own_addresses(), {.goodbye = true, .host_records = host_records}), {});
    }
}

void ResponderCore::remove_registration(const std::string& fullname) {
    if (closed_) return;
    // The lower-cased name is compared with the stored keys, and the text as given with each
    // service's own full name. A name that matches neither is ignored.
    const auto key = lower_name(Name::from_dotted(fullname));
    const auto it = std::find_if(registrations_.begin(), registrations_.end(), [&](const auto& entry) {
        return entry.first == key || entry.second.fullname() == fullname;
    });
    if (it == registrations_.end()) return;
    // Copied out and erased before the host check, or the service would count itself as another
    // user of its host. With two services on KASA-1.local., removing the first keeps the host
    // records and removing the second says goodbye to them too.
    const ServiceInfo info = it->second;
    const std::string found = it->first;
    registrations_.erase(it);
    // The host's address records stay while another service of the same host still needs them.
    const bool host_shared = std::any_of(registrations_.begin(), registrations_.end(),
                                         [&](const auto& entry) { return entry.second.host().equals(info.host()); });
    const bool host_records = !host_shared;
    goodbye(info, host_records);
    // Until this point the name is still taken, and registering it again is refused.
    std::lock_guard lk(names_mutex);
    names.erase(found);
}

void ResponderCore::answer(const Message& query, const ServedInterface& iface, const udp::endpoint& from) {
    Reply reply = reply_to(query.questions, registrations_, iface.own_addresses());
    // A query about nothing we have gets silence, not a negative reply.
    if (reply.answers.empty()) return;
    if (from.port() == wire::PORT) {
        send_records(iface, udp::endpoint(GROUP, wire::PORT), 0, {}, reply.answers, reply.additionals);
        return;
    }
    // Legacy unicast: a plain DNS client expects its id and question back, short lifetimes and no cache flush.
    as_legacy_unicast(reply);
    send_records(iface, from, query.id, query.questions, reply.answers, reply.additionals);
}

// The goodbyes go out before close, which takes the socket away. Host records are included each
// time, since no service remains that could need them.
void ResponderCore::shutdown() {
    if (closed_) return;
    for (const auto& [key, info] : registrations_) goodbye(info, /*host_records=*/true);
    registrations_.clear();
    end_searches();
    close();
}

void ResponderCore::close() {
    if (closed_) return;
    // Set first, so that handlers already queued on the strand see it and return. A second close,
    // such as the one posted by the handle's destructor after a shutdown, then does nothing.
    closed_ = true;
    {
        std::lock_guard lk(names_mutex);
        accepting = false;
        names.clear();
    }
    boost::system::error_code ec;
    socket_.close(ec);
    watch_.close(ec);
    timer_.cancel();
    agenda_.clear();
    // Closing the queues comes before dropping the searches, because the readers hold the other
    // end and would otherwise not learn that no more events come.
    for (auto& [id, b] : browses_) b.queue->close();
    for (auto& [id, l] : lookups_) l.queue->close();
    browses_.clear();
    lookups_.clear();
}

void ResponderCore::at(Clock::time_point when, std::function<void()> what) {
    if (closed_) return;
    agenda_.emplace(when, std::move(what));
    arm_timer();
}

void ResponderCore::arm_timer() {
    if (closed_ || agenda_.empty()) return;
    const auto first = agenda_.begin()->first;
    // A wait that ends early enough is kept. Armed for 5 s, an entry due at 8 s changes nothing,
    // while one due at 1 s moves the expiry, which cancels the old wait; its handler sees
    // operation_aborted and leaves.
    if (armed_for_ && *armed_for_ <= first) return;
    armed_for_ = first;
    timer_.expires_at(first);
    timer_.async_wait(asio::bind_executor(strand, [self = shared_from_this()](boost::system::error_code ec) {
        if (self->closed_ || ec == asio::error::operation_aborted) return;
        self->armed_for_.reset();
        while (!self->closed_ && !self->agenda_.empty() && self->agenda_.begin()->first <= Clock::now()) {
            // Taken out and erased before the call, because the task may itself add to the agenda
            // or close the core, which clears it.
            auto what = std::move(self->agenda_.begin()->second);
            self->agenda_.erase(self->agenda_.begin());
            what();
        }
        self->arm_timer();
    }));
}

}  // namespace detail

Responder::Responder(std::shared_ptr<detail::ResponderCore> core) : core_(std::move(core)) {}
Responder::Responder(Responder&&) noexcept = default;
Responder& Responder::operator=(Responder&& o) noexcept {
    if (this != &o) {
        // Takes over the old core, so that leaving this block closes it just as the destructor
        // would.
        Responder gone(std::move(*this));
        core_ = std::move(o.core_);
    }
    return *this;
}

Responder::~Responder() {
    if (!core_) return;
    {
        std::lock_guard lk(core_->names_mutex);
        core_->accepting = false;
    }
    // The posted task keeps the core alive until close has run on the strand, so the handle can go
    // at once from any thread.
    asio::post(core_->strand, [core = core_] { core->close(); });
}

std::expected<Responder, MdnsError> Responder::open(asio::any_io_executor executor) {
    auto core = std::make_shared<detail::ResponderCore>(std::move(executor));
    // Runs on the caller's thread while nobody else knows the core, so errors can be returned
    // directly.
    if (auto opened = core->open_sockets(); !opened) return std::unexpected(opened.error());
    asio::post(core->strand, [core] { core->start(); });
    return Responder(std::move(core));
}

std::expected<void, MdnsError> Responder::register_service(ServiceInfo info) {
    {
        std::lock_guard lk(core_->names_mutex);
        if (!core_->accepting) return std::unexpected(MdnsError{"mDNS yanıtlayıcısı kapatıldı"});
        // Checking and reserving happen under one lock, so of two threads registering the same
        // name only one succeeds. Case is ignored. If a shutdown reaches the strand first,
        // add_registration finds the core closed and drops the service.
        if (!core_->names.insert(detail::lower_name(info.full_name())).second) {
            return std::unexpected(MdnsError{"bu servis adı zaten kayıtlı: " + info.fullname()});
        }
    }
    asio::post(core_->strand,
               [core = core_, info = std::move(info)]() mutable { core->add_registration(std::move(info)); });
    return {};
}

void Responder::unregister(std::string fullname) {
    asio::post(core_->strand, [core = core_, fullname = std::move(fullname)] { core->remove_registration(fullname); });
}

void Responder::shutdown() {
    {
        // Refuses new registrations from this moment, even though the goodbyes are sent later on
        // the strand.
        std::lock_guard lk(core_->names_mutex);
        core_->accepting = false;
    }
    asio::post(core_->strand, [core = core_] { core->shutdown(); });
}

}  // namespace tezgaro::mdns
