// A reply sent as the pieces a producer gives: each `next` pulls the next piece, so nothing runs ahead of the
// client, and dropping the reply drops the read with everything it holds.
#pragma once

#include "dorvikdb/server/http.hpp"

#include <common/memory.hpp>

#include <cstddef>

#include <memory>
#include <optional>
#include <string>

namespace dorvikdb::server::routes {

// A reply at least this long read and freed far more than the server goes on holding.
inline constexpr std::size_t GIVE_BACK_AFTER_BYTES = std::size_t{64} << 20;

// Pieces: `awaitable<std::optional<std::string>> next()` and a `gone()` token that a client leaving cancels.
template <class Pieces>
class PiecesBody final : public ReplyStream {
public:
    explicit PiecesBody(Pieces pieces) : pieces_(std::move(pieces)) {}
    PiecesBody(const PiecesBody&) = delete;
    // What a long reply freed goes back to the system: the allocator keeps freed memory in the middle of its
    // heaps (the request's text and values, a page's documents) otherwise, for the process's life.
    ~PiecesBody() override {
        if (sent_ >= GIVE_BACK_AFTER_BYTES) common::give_back_freed_memory();
    }

    boost::asio::awaitable<std::optional<std::string>> next() override {
        auto piece = co_await pieces_.next();
        if (piece) sent_ += piece->size();
        co_return piece;
    }
    void client_gone() override { pieces_.gone().cancel(); }

private:
    Pieces pieces_;
    std::size_t sent_ = 0;
};

template <class Pieces>
Reply paged_reply(std::string content_type, Pieces pieces) {
    Reply reply;
    reply.headers.set("Content-Type", std::move(content_type));
    reply.stream = std::make_shared<PiecesBody<Pieces>>(std::move(pieces));
    return reply;
}

}  // namespace dorvikdb::server::routes
