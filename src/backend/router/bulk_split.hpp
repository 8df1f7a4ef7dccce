// Splitting a `_bulk_docs` batch of `alldata` at business-day transitions: every day event is written in a
// request of its own, an opening before the documents that waited with it, a close after everything before it.
// The pieces go one after another to the document server and their rows are joined in the client's order.
#pragma once

#include <dorvikdb/server/http.hpp>

#include <boost/asio/awaitable.hpp>
#include <boost/json/array.hpp>
#include <boost/json/value.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::backend {

// A `_bulk_docs` or document POST body read once: the gate takes its lock by it and the splitter cuts it.
struct BulkBody {
    std::optional<boost::json::value> value;  // none: the body is not JSON
};
// Whether the write must run alone: a body that is not JSON (none), a "docs" array holding a business-day
// event, or else a body that is one itself.
bool holds_business_day_event(const boost::json::value* body);

// Sends one sub-request to the document server as the client's caller and yields its reply. The value is the
// sub-request's body as read from its text, for the route to take.
using SubBatchSender =
    std::function<boost::asio::awaitable<dorvikdb::server::Reply>(dorvikdb::server::Request, boost::json::value)>;

// Whether every document is one the document server reads without error, and, for replicated writes, carries a
// revision the server can take.
bool batch_is_splittable(const boost::json::array& docs, bool new_edits);

// A document of the current sub-batch that a replicated write's reply row may belong to.
struct DocKey {
    std::optional<std::string> id;
    std::optional<std::string> rev;
    uint64_t position = 0;
    bool free = true;
};

// The position of the first free key the row belongs to (taking it), else UNMATCHED_POSITION.
uint64_t match_reply_row(std::vector<DocKey>& keys, const boost::json::value& row);

// The reply to the client's `_bulk_docs` request, or none when the batch needs no splitting or cannot be split
// safely (the caller forwards it unchanged then). Run only while the business-day lock is held exclusively.
// `body` is the request's own, as `request_json` read it.
boost::asio::awaitable<std::optional<dorvikdb::server::Reply>> split_bulk_docs(const dorvikdb::server::Request& request,
                                                                               BulkBody body,
                                                                               const SubBatchSender& send);

}  // namespace tezgaro::backend
