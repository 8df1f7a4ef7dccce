// The status line and header fields of a whole (not streamed) reply, written straight into one text: the
// reply's own fields in their order, then the connection and length fields the session decides.
#pragma once

#include "dorvikdb/server/http.hpp"

#include <string>

namespace dorvikdb::server {

struct ReplyFraming {
    unsigned version = 11;  // 10 or 11
    bool keep_alive = true;
    bool head = false;  // the reply to a HEAD request: the length of the body it would have, no body
};

// Whether the body goes out after the head: never for HEAD, nor for statuses that carry no body.
bool sends_body(const Reply& reply, const ReplyFraming& framing);
// "HTTP/1.1 200 OK\r\n", the fields, "Connection" where the version needs it, "Content-Length", "\r\n".
std::string reply_head(const Reply& reply, const ReplyFraming& framing);

}  // namespace dorvikdb::server
