// /_tezgaro/inpos: the primary's app publishes the payment-terminal password (PUT) and paired satellites fetch
// it (GET). The hub only holds it in memory. The password crosses the LAN in clear HTTP, as the satellites
// speak it, so it is never logged; who may call which method is the security layer's decision.
#pragma once

#include <dorvikdb/server/router.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::lan_inpos {

inline constexpr std::size_t INPOS_BODY_LIMIT = 4096;
inline constexpr std::size_t INPOS_PASSWORD_LIMIT = 1024;  // UTF-8 bytes

// One per LAN server; empty at creation and never written to disk. The mutex is held only for a copy or a
// replace, never across a wait.
class InposPasswordSlot {
public:
    std::optional<std::string> get() const;
    // None or the empty text empties the slot.
    void set(std::optional<std::string> password);

private:
    mutable std::mutex mutex_;
    std::optional<std::string> password_;  // guarded by mutex_; never empty when present
};

// 200 {"password": text or null} with "cache-control: no-store".
boost::asio::awaitable<dorvikdb::server::Reply> get_inpos_password(const InposPasswordSlot& slot);
// 200 {"ok":true}; 413 for a body over 4096 bytes, 400 for a malformed body or a password over 1024 bytes,
// both empty and leaving the slot as it was.
boost::asio::awaitable<dorvikdb::server::Reply> put_inpos_password(InposPasswordSlot& slot,
                                                                   dorvikdb::server::Request& request,
                                                                   dorvikdb::server::Context& context);

// The handlers of the GET and the PUT row; the PUT row carries INPOS_BODY_LIMIT.
struct InposHandlers {
    dorvikdb::server::Handler get;
    dorvikdb::server::Handler put;
};
InposHandlers inpos_handlers(std::shared_ptr<InposPasswordSlot> slot);

}  // namespace tezgaro::lan_inpos
