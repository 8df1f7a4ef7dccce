// A reply over a list of requested items (the keys of a listing, the documents of a bulk read), read and written
// a page of items at a time: the server holds one page of documents whatever the list's length, a reader that
// stalls holds that page and no more, and one that leaves ends the reads.
#pragma once

#include "dorvikdb/server/http.hpp"

#include <common/async/cancel_token.hpp>
#include <dorvikdb/error.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace dorvikdb::server::routes {

// The text of one page of items.
struct PageText {
    std::string text;
    bool last = false;  // no later item adds to the reply (a limit was reached)
};

// Reads and writes the items [begin, end) after what the reply holds so far: each row after a comma unless no
// row was written before it.
using WritePage =
    std::function<boost::asio::awaitable<std::expected<PageText, DbError>>(std::size_t begin, std::size_t end)>;

// The reply of `items` items: `head`, the pages, then `tail()` (called once every page was written). The first
// page is read before the reply starts, so a failing first read is an error reply; a reply whose first page holds
// every item goes out whole. A later read that fails cuts the body short, so no client takes it for a whole reply.
boost::asio::awaitable<Reply> item_pages_reply(std::size_t items, std::size_t page, std::string head, WritePage write,
                                               std::function<std::string()> tail);

}  // namespace dorvikdb::server::routes
