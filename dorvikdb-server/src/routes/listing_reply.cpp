#include "routes/listing_reply.hpp"

#include <common/json.hpp>

#include <boost/json/value.hpp>

#include <algorithm>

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
    bool first = true;
    out.push_back('{');
    if (row.doc_text) {
        write_name(out, first, "doc");
        out.append(*row.doc_text);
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

void append_rows(std::string& out, const std::vector<AllDocsRow>& rows, bool after_rows) {
    for (const auto& row : rows) {
        if (after_rows) out.push_back(',');
        after_rows = true;
        write_row(out, row);
    }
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
    state.last_key = state.first.rows.back().key;
    state.options.skip = 0;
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
    // From the last key sent on: the first row is that key again unless it went meanwhile.
    const std::uint64_t wanted = state.remaining ? std::min(state.page, *state.remaining) : state.page;
    AllDocsOptions read = state.options;
    read.start_key = state.last_key;
    read.key.reset();
    read.limit = wanted + 1;
    read.update_seq = false;
    auto page = co_await state.db.all_docs(std::move(read));
    if (!page || gone_.is_cancelled()) {
        state_.reset();
        co_return std::nullopt;
    }
    auto& rows = page->rows;
    if (!rows.empty() && rows.front().key == state.last_key) rows.erase(rows.begin());
    if (rows.size() > wanted) rows.resize(wanted);
    if (rows.size() < wanted) state.rows_done = true;
    if (state.remaining) *state.remaining -= rows.size();
    if (!rows.empty()) state.last_key = rows.back().key;
    append_rows(out, rows, true);
    co_return out;
}

}  // namespace dorvikdb::server
