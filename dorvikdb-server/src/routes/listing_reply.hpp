// The text of a listing reply written straight from what the store answered: the same bytes as writing
// to_json() of the answer with sorted members, without first copying every document into a reply value. A
// listing longer than a page is read and sent a page at a time, in the same bytes.
#pragma once

#include <common/async/cancel_token.hpp>
#include <common/async/task.hpp>
#include <dorvikdb/adapter.hpp>
#include <dorvikdb/facade/database.hpp>

#include <boost/asio/awaitable.hpp>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

namespace dorvikdb::server {

// With `hide_design`, design documents' rows are left out (a caller that may not read them).
std::string all_docs_reply_text(const AllDocsResponse& response, bool hide_design = false);

// The pieces of a listing reply, for the routes that write one a page at a time: the head up to the rows
// (`offset` null for a key list), one row (with `null_doc`, a `doc` member of null first), the tail after them.
std::string all_docs_head(std::optional<std::uint64_t> offset);
void write_all_docs_row(std::string& out, const AllDocsRow& row, bool null_doc = false);
void append_all_docs_tail(std::string& out, std::uint64_t total_rows, const std::optional<Seq>& update_seq);

// The pieces of a range listing whose first page (read with `options`' skip and a limit of `page` rows) came
// back full: the next pages are read from the last key on, up to the listing's own limit. offset and
// total_rows are those of the first read.
class AllDocsPages {
public:
    AllDocsPages(Database db, AllDocsOptions options, AllDocsResponse first, std::size_t page, bool hide_design);

    // The first piece holds the first page; None once the reply ended, the client went away or a read failed
    // (the body is then cut short, so no client takes it for a whole reply).
    boost::asio::awaitable<std::optional<std::string>> next();
    common::async::CancelToken gone() const { return gone_; }

private:
    struct State {
        Database db;
        AllDocsOptions options;
        AllDocsResponse first;
        std::uint64_t page = 1;
        std::optional<std::uint64_t> remaining;  // rows still wanted, under the listing's limit
        std::string last_key;
        bool hide_design = false;
        bool first_sent = false;
        bool rows_done = false;
        bool row_written = false;  // the next row goes after a comma
        // The next page, read while the one before it is written and sent.
        std::optional<common::async::Task<std::expected<AllDocsResponse, DbError>>> ahead;
        std::uint64_t ahead_wanted = 0;
    };
    static boost::asio::awaitable<void> read_ahead(State& state);
    common::async::CancelToken gone_;
    std::shared_ptr<State> state_;  // none once the reply ended
};

}  // namespace dorvikdb::server
