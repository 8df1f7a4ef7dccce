/*
 * Writes a listing of documents as JSON text, piece by piece instead of through one JSON value. A
 * reply is a head that opens the rows array, the rows, and a tail that closes it.
 * `all_docs_reply_text` joins the three for a response already in memory. `AllDocsPages` spreads
 * them over calls of `next()`, reading one page ahead while the previous one is being sent, and
 * finds its place again by the last key it read.
 */
#include "routes/listing_reply.hpp"

#include <common/json.hpp>
#include <dorvikdb/query/local_find.hpp>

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

}  // namespace

void write_all_docs_row(std::string& out, const AllDocsRow& row, bool null_doc) {
    // A row that already has its text is copied as it is, so `null_doc` and the other members have
    // no effect on it.
    if (row.row_text) {
        out.append(row.row_text->view());
        return;
    }
    bool first = true;
    out.push_back('{');
    // At most one `doc` member is written: null when asked for, else the ready text, else the
    // value.
    if (null_doc) {
        write_name(out, first, "doc");
        out.append("null");
    } else if (row.doc_text) {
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
        // The nested object needs its own flag, or its first member would follow a stray comma.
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

// Leaves the object and the array open: an offset of 5 gives {"offset":5,"rows":[ and
// `append_all_docs_tail` must close both.
std::string all_docs_head(std::optional<uint64_t> offset) {
    std::string out;
    bool first = true;
    out.push_back('{');
    write_name(out, first, "offset");
    if (offset) {
        cj::write(out, boost::json::value(*offset));
    } else {
        out.append("null");
    }
    out.push_back(',');
    cj::write_string(out, "rows");
    out += ":[";
    return out;
}

void append_all_docs_tail(std::string& out, uint64_t total_rows, const std::optional<Seq>& update_seq) {
    out += "],";
    // The comma after the array is already out, so `total_rows` counts as a first member.
    bool first = true;
    write_name(out, first, "total_rows");
    cj::write(out, boost::json::value(total_rows));
    if (update_seq) {
        write_name(out, first, "update_seq");
        cj::write(out, update_seq->to_json());
    }
    out.push_back('}');
}

namespace {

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

// `after_rows`: a row was written before, so the next goes after a comma.
void append_rows(std::string& out, std::span<const AllDocsRow> rows, bool& after_rows, bool hide_design) {
    out.reserve(out.size() + rows_size(rows));
    for (const auto& row : rows) {
        // A hidden row is skipped before the comma and the flag, so it leaves no gap in the array.
        if (hide_design && is_design_id(row.key_view())) continue;
        if (after_rows) out.push_back(',');
        // The caller keeps this flag across pages, which puts the comma between the last row of
        // one page and the first of the next.
        after_rows = true;
        write_all_docs_row(out, row);
    }
}

// A page read as its own coroutine, owning what it reads with, so it may run on while the reply waits.
boost::asio::awaitable<std::expected<AllDocsResponse, DbError>> read_page(Database db, AllDocsOptions options) {
    co_return co_await db.all_docs(std::move(options));
}

}  // namespace

std::string all_docs_reply_text(const AllDocsResponse& response, bool hide_design) {
    std::string out = all_docs_head(response.offset);
    bool after_rows = false;
    append_rows(out, response.rows, after_rows, hide_design);
    append_all_docs_tail(out, response.total_rows, response.update_seq);
    return out;
}

// `first` must hold at least one row, since its last key is where the next page starts, and no
// more rows than the limit, or the unsigned subtraction would wrap. A limit of 250 with 100 rows
// in `first` leaves 150.
AllDocsPages::AllDocsPages(Database db, AllDocsOptions options, AllDocsResponse first, std::size_t page,
                           bool hide_design)
    : state_(std::make_shared<State>(State{std::move(db), std::move(options), std::move(first), page})) {
    auto& state = *state_;
    state.hide_design = hide_design;
    if (state.options.limit) state.remaining = *state.options.limit - state.first.rows.size();
    state.last_key = state.first.rows.back().key_view();
    // The first page has already used up the skip; keeping it would drop rows from every later
    // page.
    state.options.skip = 0;
}

// Starts reading the page after the last key sent.
boost::asio::awaitable<void> AllDocsPages::read_ahead(State& state) {
    // From the last key sent on: the first row is that key again unless it went meanwhile.
    state.ahead_wanted = state.remaining ? std::min(state.page, *state.remaining) : state.page;
    AllDocsOptions read = state.options;
    read.start_key = state.last_key;
    read.key.reset();
    // One row more than wanted, to make up for the repeated key at the front.
    read.limit = state.ahead_wanted + 1;
    // The tail takes its sequence from the first response, so later pages need none.
    read.update_seq = false;
    state.ahead.emplace(
        common::async::spawn(co_await boost::asio::this_coro::executor, read_page(state.db, std::move(read))));
}

// The first call gives the head and first page, later calls one page each, then the tail, then
// nullopt. Whenever a call returns with rows still to come, a read is already running in `ahead`
// for the next call to join.
boost::asio::awaitable<std::optional<std::string>> AllDocsPages::next() {
    if (!state_ || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    auto& state = *state_;
    std::string out;
    if (!state.first_sent) {
        state.first_sent = true;
        // An absent limit also compares unequal to 0, so an unlimited listing reads on.
        if (state.remaining != 0u) co_await read_ahead(state);
        out = all_docs_head(state.first.offset);
        append_rows(out, state.first.rows, state.row_written, state.hide_design);
        // Frees the rows once written; the totals in `first` stay for the tail.
        state.first.rows.clear();
        co_return out;
    }
    if (state.rows_done || state.remaining == 0u) {
        append_all_docs_tail(out, state.first.total_rows, state.first.update_seq);
        state_.reset();
        co_return out;
    }
    const std::uint64_t wanted = state.ahead_wanted;
    auto page = co_await state.ahead->join();
    state.ahead.reset();
    // A failed read ends the reply without its tail, leaving the JSON unclosed.
    if (!page || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    std::span<const AllDocsRow> rows = page->rows;
    // With 100 wanted, 101 are read. If the last key is still there it comes first and is dropped,
    // leaving 100; if it went meanwhile, all 101 are new and the next line cuts them to 100.
    if (!rows.empty() && rows.front().key_view() == state.last_key) rows = rows.subspan(1);
    if (rows.size() > wanted) rows = rows.first(wanted);
    // A short page means the listing has run out. Hidden design rows are still counted here, so
    // they use up the limit but do not end the listing early.
    if (rows.size() < wanted) state.rows_done = true;
    if (state.remaining) *state.remaining -= rows.size();
    if (!rows.empty()) state.last_key = rows.back().key_view();
    // Has to follow the updates of `remaining` and `last_key`, which set the size and start of the
    // next read. `rows` points into `page`, which stays alive until the rows are written below.
    if (!state.rows_done && state.remaining != 0u) co_await read_ahead(state);
    append_rows(out, rows, state.row_written, state.hide_design);
    // May be an empty string, when every row of the page was hidden; that is not the end of the
    // listing.
    co_return out;
}

}  // namespace dorvikdb::server
