/*
 * Converts Bluetooth addresses to and from text and hands each notification to every open stream.
 * The fan-out keeps one sender per stream behind a mutex; publishing drops the closed ones, and
 * ending them all closes the streams.
 */
#include "band/ble.hpp"

#include "common/hex.hpp"

#include <algorithm>

namespace band::ble {

std::string address_text(const Address& address) {
    std::string out;
    for (std::size_t i = 0; i < address.size(); ++i) {
        if (i > 0) out.push_back(':');
        common::append_hex(out, std::span<const unsigned char>(&address[i], 1), common::HexCase::upper);
    }
    return out;
}

std::optional<Address> parse_address(std::string_view text) {
    // Six pairs and five colons make 17 characters; the colons sit at 3 * i - 1, that is 2, 5, 8,
    // 11 and 14.
    if (text.size() != 17) return std::nullopt;
    Address out{};
    for (std::size_t i = 0; i < 6; ++i) {
        if (i > 0 && text[3 * i - 1] != ':') return std::nullopt;
        unsigned value = 0;
        for (const char ch : text.substr(3 * i, 2)) {
            unsigned v = 0;
            if (ch >= '0' && ch <= '9')
                v = unsigned(ch - '0');
            else if (ch >= 'a' && ch <= 'f')
                v = unsigned(ch - 'a' + 10);
            else if (ch >= 'A' && ch <= 'F')
                v = unsigned(ch - 'A' + 10);
            else
                return std::nullopt;
            value = value << 4 | v;
        }
        out[i] = static_cast<std::uint8_t>(value);
    }
    return out;
}

NotificationStream NotificationFanout::open() {
    auto [tx, rx] = common::async::make_channel<Notification>(STREAM_CAPACITY);
    std::lock_guard lk(m_);
    senders_.push_back(std::move(tx));
    return NotificationStream(std::move(rx));
}

void NotificationFanout::publish(const Notification& n) {
    std::lock_guard lk(m_);
    // A full stream misses this notification but stays registered; only a closed one is removed.
    std::erase_if(senders_, [&n](auto& tx) {
        auto sent = tx.try_send(n);
        return !sent && sent.error().code == common::async::SendErrc::closed;
    });
}

void NotificationFanout::end_all() {
    // Declared outside the lock's block, so the senders are destroyed after m_ is released.
    std::vector<common::async::Sender<Notification>> ended;
    {
        std::lock_guard lk(m_);
        ended.swap(senders_);
    }
}

std::size_t NotificationFanout::open_count() const {
    std::lock_guard lk(m_);
    // Closed senders linger until the next publish, so they are not counted.
    return static_cast<std::size_t>(
        std::count_if(senders_.begin(), senders_.end(), [](const auto& tx) { return !tx.is_closed(); }));
}

}  // namespace band::ble
