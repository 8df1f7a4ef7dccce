// A reply sent as the pieces a producer gives: each `next` pulls the next piece, so nothing runs ahead of the
// client, and dropping the reply drops the read with everything it holds.
#pragma once

#include "dorvikdb/server/http.hpp"

#include <memory>
#include <optional>
#include <string>

namespace dorvikdb::server::routes {

// Pieces: `awaitable<std::optional<std::string>> next()` and a `gone()` token that a client leaving cancels.
template <class Pieces>
class PiecesBody final : public ReplyStream {
public:
    explicit PiecesBody(Pieces pieces) : pieces_(std::move(pieces)) {}

    boost::asio::awaitable<std::optional<std::string>> next() override { return pieces_.next(); }
    void client_gone() override { pieces_.gone().cancel(); }

private:
    Pieces pieces_;
};

template <class Pieces>
Reply paged_reply(std::string content_type, Pieces pieces) {
    Reply reply;
    reply.headers.set("Content-Type", std::move(content_type));
    reply.stream = std::make_shared<PiecesBody<Pieces>>(std::move(pieces));
    return reply;
}

}  // namespace dorvikdb::server::routes
