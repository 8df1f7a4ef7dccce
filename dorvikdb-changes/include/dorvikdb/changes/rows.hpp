// The JSON forms of change rows: the streamed row in its fixed member order, and the reply object of the
// normal and longpoll feeds, whose members (and those of its rows) are sorted by key.
#pragma once

#include <dorvikdb/adapter.hpp>

#include <boost/json/object.hpp>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace dorvikdb::changes {

// A numeric sequence as its digits, a text one as a JSON string.
void write_seq_value(std::string& out, const Seq& seq);
// seq, id, changes, then deleted (only when true), doc and conflicts (only when present).
void write_changes_row(std::string& out, const ChangeRow& row);
// The row as a normal reply shows it, members sorted, written without copying its document into a reply value.
void write_sorted_changes_row(std::string& out, const ChangeRow& row);
// About what write_sorted_changes_row writes for the row, so a page of rows is allocated once.
std::size_t changes_row_size(const ChangeRow& row);

boost::json::object change_row_object(const ChangeRow& row);
boost::json::object changes_reply_object(const std::vector<ChangeRow>& rows, const Seq& last_seq,
                                         std::uint64_t pending);
// The text of changes_reply_object, written straight from the rows; the head is all of it before the first row.
std::string changes_reply_head(const Seq& last_seq, std::uint64_t pending);
std::string changes_reply_text(const std::vector<ChangeRow>& rows, const Seq& last_seq, std::uint64_t pending);
// Compact, members sorted, no line feed after it.
std::string reply_text(const boost::json::object& reply);

}  // namespace dorvikdb::changes
