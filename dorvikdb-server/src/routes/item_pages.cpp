/*
 * Builds a reply from pages of items that a callback reads and writes. The first page is awaited
 * before any reply exists; if it completes the list, head, page and tail go out as one text.
 * Otherwise `ItemPages` takes over the callbacks, and each call of its `next()` yields the next
 * piece until the tail has been given.
 */
#include "routes/item_pages.hpp"

#include "dorvikdb/server/errors.hpp"
#include "routes/paged_reply.hpp"

#include <algorithm>
#include <utility>

namespace dorvikdb::server::routes {

namespace {

class ItemPages {
public:
    ItemPages(std::size_t items, std::size_t page, std::size_t position, std::string first, WritePage write,
              std::function<std::string()> tail)
        : state_(std::make_shared<State>(
              State{items, page, position, std::move(first), std::move(write), std::move(tail)})) {}

    // Yields the head with the first page, then one page a call, then the tail, and nullopt from
    // then on. Dropping `state_` is what marks the end, and it also releases the callbacks.
    boost::asio::awaitable<std::optional<std::string>> next() {
        if (!state_ || gone_.is_cancelled()) {
            state_.reset();
            co_return std::nullopt;
        }
        auto& state = *state_;
        if (!state.first.empty()) co_return std::exchange(state.first, {});
        if (state.position >= state.items) {
            std::string tail = state.tail();
            state_.reset();
            co_return tail;
        }
        const std::size_t begin = state.position;
        const std::size_t end = std::min(state.items, begin + state.page);
        state.position = end;
        auto written = co_await state.write(begin, end);
        // Cancellation is checked again because the reader may have left during the read. Ending
        // here skips the tail.
        if (!written || gone_.is_cancelled()) {
            state_.reset();
            co_return std::nullopt;
        }
        // Moving the position to the end makes the next call write the tail.
        if (written->last) state.position = state.items;
        co_return std::move(written->text);
    }
    common::async::CancelToken gone() const { return gone_; }

private:
    struct State {
        std::size_t items;
        std::size_t page;
        std::size_t position;  // the first item not yet written
        std::string first;
        WritePage write;
        std::function<std::string()> tail;
    };
    common::async::CancelToken gone_;
    std::shared_ptr<State> state_;  // none once the reply ended
};

}  // namespace

boost::asio::awaitable<Reply> item_pages_reply(std::size_t items, std::size_t page, std::string head, WritePage write,
                                               std::function<std::string()> tail) {
    // A page of 0 would give empty ranges and never advance.
    page = std::max<std::size_t>(page, 1);
    // With 25 items and a page of 10 the ranges are [0, 10), [10, 20) and [20, 25). With no items
    // `write(0, 0)` is still called and the reply goes out whole.
    const std::size_t first_end = std::min(items, page);
    auto first = co_await write(0, first_end);
    if (!first) co_return db_error_response(first.error());
    head += first->text;
    if (first->last || first_end == items) {
        head += tail();
        co_return json_text_reply(200, std::move(head));
    }
    co_return paged_reply(std::string(JSON_CONTENT_TYPE),
                          ItemPages(items, page, first_end, std::move(head), std::move(write), std::move(tail)));
}

}  // namespace dorvikdb::server::routes
