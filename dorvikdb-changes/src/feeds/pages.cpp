#include "dorvikdb/changes/feed.hpp"

#include "dorvikdb/changes/batch.hpp"

#include "dorvikdb/changes/rows.hpp"

#include <common/async/task.hpp>
#include <common/json.hpp>
#include <common/try.hpp>

#include <boost/asio/this_coro.hpp>

#include <algorithm>
#include <limits>

namespace dorvikdb::changes {

using boost::asio::awaitable;

namespace {

std::uint64_t page_size(const ChangesContext& context) { return std::max<std::size_t>(context.reply_page_rows, 1); }

// Whether a row lies past the position the head names (rows written after the head was read).
bool past(const Seq& seq, const Seq& last_seq) {
    return seq.is_number() && last_seq.is_number() && seq.as_number() > last_seq.as_number();
}

}  // namespace

bool reads_in_pages(const ChangesRequest& request) {
    // A descending read has no lower bound to page by, and the design source filters a whole read.
    return !request.descending && !request.design_only;
}

// The head of the reply that a read of every row at once would give: the rows are counted page by page without
// their documents, and only the count and the last row's position are kept.
DbResult<ReplyHead> read_head(const ChangesContext& context, const ChangesRequest& request) {
    const std::uint64_t page = page_size(context);
    // Every change after `since` is a row: the reply ends at the latest one, and nothing is pending.
    if (!request.limit && !request.selector && !request.doc_ids) {
        ChangesQuery latest;
        latest.since = request.since;
        latest.descending = true;
        latest.limit = 1;
        CO_TRY_ASSIGN(read, co_await context.db.adapter()->changes(std::move(latest)));
        if (!read.results.empty()) {
            co_return ReplyHead{read.results.front().seq, 0, std::numeric_limits<std::uint64_t>::max()};
        }
    }
    ChangesRequest counting = request;
    counting.include_docs = false;
    counting.conflicts = false;
    ReplyHead head;
    std::optional<Seq> last_row;
    Seq last_read = request.since;
    for (;;) {
        const std::uint64_t wanted = request.limit ? std::min(page, *request.limit - head.rows) : page;
        counting.limit = wanted;
        CO_TRY_ASSIGN(batch, co_await fetch_changes_batch(context, counting));
        head.rows += batch.results.size();
        if (!batch.results.empty()) last_row = batch.results.back().seq;
        last_read = batch.last_seq;
        if (batch.results.size() < wanted || (request.limit && head.rows >= *request.limit)) break;
        counting.since = std::move(batch.last_seq);
    }
    // A store read names its last row; a selector read names the last change it looked at, row or not.
    head.last_seq = request.selector || !last_row ? last_read : *last_row;
    if (request.limit && head.rows >= *request.limit && last_row) {
        head.last_seq = *last_row;
        head.pending = co_await count_beyond(context.db, false, *last_row);
    }
    co_return head;
}

// A batch read as its own coroutine, owning what it reads with, so it may run on while the reply waits.
DbResult<ChangesBatch> read_batch(ChangesContext context, ChangesRequest request) {
    co_return co_await fetch_changes_batch(context, request);
}

struct ChangesPages::State {
    ChangesRequest request;
    ChangesContext context;
    Head head;
    std::uint64_t sent = 0;
    bool head_sent = false;
    // The next page, read while the one before it is written and sent.
    std::optional<common::async::Task<std::expected<ChangesBatch, DbError>>> ahead;
    std::uint64_t ahead_wanted = 0;

    awaitable<void> read_ahead();
    awaitable<std::optional<std::string>> page();
};

awaitable<void> ChangesPages::State::read_ahead() {
    ahead_wanted = std::min(page_size(context), head.rows - sent);
    ChangesRequest read = request;
    read.limit = ahead_wanted;
    read.sorted_rows = true;
    ahead.emplace(
        common::async::spawn(co_await boost::asio::this_coro::executor, read_batch(context, std::move(read))));
}

awaitable<std::optional<std::string>> ChangesPages::State::page() {
    if (!ahead) co_await read_ahead();
    const std::uint64_t wanted = ahead_wanted;
    auto batch = co_await ahead->join();
    ahead.reset();
    if (!batch) co_return std::nullopt;
    const auto& rows = batch->results;
    std::size_t taken = 0;
    while (taken < rows.size() && sent + taken < head.rows && !past(rows[taken].seq, head.last_seq)) ++taken;
    const std::uint64_t first = sent;
    sent += taken;
    const bool short_read = rows.size() < wanted;
    request.since = std::move(batch->last_seq);
    // A reply whose rows ran out before the head's count (documents written again meanwhile) still closes.
    if (short_read || (!rows.empty() && past(rows.back().seq, head.last_seq))) sent = head.rows;
    if (sent < head.rows) co_await read_ahead();
    std::string out;
    std::size_t size = 0;
    for (std::size_t i = 0; i < taken; ++i) size += changes_row_size(rows[i]);
    out.reserve(size);
    for (std::size_t i = 0; i < taken; ++i) {
        if (first + i > 0) out.push_back(',');
        write_sorted_changes_row(out, rows[i]);
    }
    co_return out;
}

ChangesPages::ChangesPages(ChangesRequest request, ChangesContext context, Head head)
    : state_(std::make_unique<State>(State{std::move(request), std::move(context), std::move(head)})) {}
ChangesPages::ChangesPages(ChangesPages&&) noexcept = default;
ChangesPages& ChangesPages::operator=(ChangesPages&&) noexcept = default;
ChangesPages::~ChangesPages() = default;

awaitable<std::optional<std::string>> ChangesPages::next() {
    if (!state_ || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    if (!state_->head_sent) {
        state_->head_sent = true;
        co_return changes_reply_head(state_->head.last_seq, state_->head.pending);
    }
    if (state_->sent == state_->head.rows) {
        state_.reset();
        co_return std::string("]}");
    }
    auto piece = co_await state_->page();
    if (!piece || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    co_return piece;
}

}  // namespace dorvikdb::changes
