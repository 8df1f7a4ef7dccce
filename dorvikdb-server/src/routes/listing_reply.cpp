#include "routes/listing_reply.hpp"

#include <common/json.hpp>

#include <boost/asio/this_coro.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <span>

namespace dorvikdb::server {

namespace cj = common::json;

namespace {

// Members go out in ascending byte order of their names, as the sorted writer puts them.
void write_name(std::string& out, bool& first, std::string_view name) {
    if (!first) out.push_back(',');
    first = false;
    cj::write_string(out, name);
    out.push_back(':');
}

void write_row(std::string& out, const AllDocsRow& row) {
    if (row.row_text) {
        out.append(row.row_text->view());
        return;
    }
    bool first = true;
    out.push_back('{');
    if (row.doc_text) {
        write_name(out, first, "doc");
        out.append(row.doc_text->view());
    } else if (row.doc) {
        write_name(out, first, "doc");
        cj::write(out, *row.doc);
    }
    if (row.error) {
        write_name(out, first, "error");
        cj::write_string(out, *row.error);
    }
    if (row.id) {
        write_name(out, first, "id");
        cj::write_string(out, *row.id);
    }
    write_name(out, first, "key");
    cj::write_string(out, row.key);
    if (row.value) {
        write_name(out, first, "value");
        bool first_in_value = true;
        out.push_back('{');
        if (row.value->deleted) {
            write_name(out, first_in_value, "deleted");
            out.append(*row.value->deleted ? "true" : "false");
        }
        write_name(out, first_in_value, "rev");
        cj::write_string(out, row.value->rev);
        out.push_back('}');
    }
    out.push_back('}');
}

std::string all_docs_head(uint64_t offset) {
    std::string out;
    bool first = true;
    out.push_back('{');
    write_name(out, first, "offset");
    cj::write(out, boost::json::value(offset));
    out.push_back(',');
    cj::write_string(out, "rows");
    out += ":[";
    return out;
}

// What the rows' text takes, so a page's text is allocated once.
std::size_t rows_size(std::span<const AllDocsRow> rows) {
    constexpr std::size_t ROW_FRAME = 64;  // names, quotes and punctuation of a row
    std::size_t size = 0;
    for (const auto& row : rows) {
        size += ROW_FRAME + row.key.size() + (row.id ? row.id->size() : 0) + (row.value ? row.value->rev.size() : 0) +
            (row.doc_text ? row.doc_text->size() : 0) + (row.row_text ? row.row_text->size() : 0);
    }
    return size;
}

void append_rows(std::string& out, std::span<const AllDocsRow> rows, bool after_rows) {
    out.reserve(out.size() + rows_size(rows));
    for (const auto& row : rows) {
        if (after_rows) out.push_back(',');
        after_rows = true;
        write_row(out, row);
    }
}

// A page read as its own coroutine, owning what it reads with, so it may run on while the reply waits.
boost::asio::awaitable<std::expected<AllDocsResponse, DbError>> read_page(Database db, AllDocsOptions options) {
    co_return co_await db.all_docs(std::move(options));
}

void append_tail(std::string& out, const AllDocsResponse& response) {
    out += "],";
    bool first = true;
    write_name(out, first, "total_rows");
    cj::write(out, boost::json::value(response.total_rows));
    if (response.update_seq) {
        write_name(out, first, "update_seq");
        cj::write(out, response.update_seq->to_json());
    }
    out.push_back('}');
}

}  // namespace

std::string all_docs_reply_text(const AllDocsResponse& response) {
    std::string out = all_docs_head(response.offset);
    append_rows(out, response.rows, false);
    append_tail(out, response);
    return out;
}

AllDocsPages::AllDocsPages(Database db, AllDocsOptions options, AllDocsResponse first, std::size_t page)
    : state_(std::make_shared<State>(State{std::move(db), std::move(options), std::move(first), page})) {
    auto& state = *state_;
    if (state.options.limit) state.remaining = *state.options.limit - state.first.rows.size();
    state.last_key = state.first.rows.back().key_view();
    state.options.skip = 0;
}

// Starts reading the page after the last key sent.
boost::asio::awaitable<void> AllDocsPages::read_ahead(State& state) {
    // From the last key sent on: the first row is that key again unless it went meanwhile.
    state.ahead_wanted = state.remaining ? std::min(state.page, *state.remaining) : state.page;
    AllDocsOptions read = state.options;
    read.start_key = state.last_key;
    read.key.reset();
    read.limit = state.ahead_wanted + 1;
    read.update_seq = false;
    state.ahead.emplace(common::async::spawn(co_await boost::asio::this_coro::executor,
                                             read_page(state.db, std::move(read))));
}

boost::asio::awaitable<std::optional<std::string>> AllDocsPages::next() {
    if (!state_ || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    auto& state = *state_;
    std::string out;
    if (!state.first_sent) {
        state.first_sent = true;
        if (state.remaining != 0u) co_await read_ahead(state);
        out = all_docs_head(state.first.offset);
        append_rows(out, state.first.rows, false);
        state.first.rows.clear();
        co_return out;
    }
    if (state.rows_done || state.remaining == 0u) {
        append_tail(out, state.first);
        state_.reset();
        co_return out;
    }
    const std::uint64_t wanted = state.ahead_wanted;
    auto page = co_await state.ahead->join();
    state.ahead.reset();
    if (!page || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    std::span<const AllDocsRow> rows = page->rows;
    if (!rows.empty() && rows.front().key_view() == state.last_key) rows = rows.subspan(1);
    if (rows.size() > wanted) rows = rows.first(wanted);
    if (rows.size() < wanted) state.rows_done = true;
    if (state.remaining) *state.remaining -= rows.size();
    if (!rows.empty()) state.last_key = rows.back().key_view();
    if (!state.rows_done && state.remaining != 0u) co_await read_ahead(state);
    append_rows(out, rows, true);
    co_return out;
}

}  // namespace dorvikdb::server
