/*
 * Writes change rows and whole changes replies, as JSON text or as JSON objects. A row has two
 * text forms: write_changes_row starts with seq and id, while write_sorted_changes_row keeps
 * members in name order and can copy a row's ready text. changes_reply_text joins the reply head
 * and sorted rows in one string sized beforehand; changes_reply_object builds a tree that
 * reply_text can serialize. The row writers append to the caller's string and do not clear it.
 */
#include "dorvikdb/changes/rows.hpp"

#include <common/json.hpp>

namespace dorvikdb::changes {

namespace json = boost::json;
using common::json::MemberOrder;

// A numeric sequence is written bare, as 42, and a text one as a quoted JSON string, so clients
// get back the kind the store uses.
void write_seq_value(std::string& out, const Seq& seq) {
    if (seq.is_number()) {
        out += std::to_string(seq.as_number());
    } else {
        common::json::write_string(out, std::get<std::string>(seq.value()));
    }
}

namespace {

// The members a row shows in both of its forms.
void write_revs(std::string& out, const ChangeRow& row) {
    // Starts without a comma, unlike the two writers below, so it has to come before them in a
    // row.
    out += "\"changes\":[";
    for (std::size_t i = 0; i < row.changes.size(); ++i) {
        if (i > 0) out += ',';
        out += "{\"rev\":";
        common::json::write_string(out, row.changes[i].rev);
        out += '}';
    }
    out += ']';
}
void write_conflicts(std::string& out, const ChangeRow& row) {
    // Absent conflicts write nothing, but a present empty list still writes "conflicts":[].
    if (!row.conflicts) return;
    out += ",\"conflicts\":[";
    for (std::size_t i = 0; i < row.conflicts->size(); ++i) {
        if (i > 0) out += ',';
        common::json::write_string(out, (*row.conflicts)[i]);
    }
    out += ']';
}
void write_deleted_and_doc(std::string& out, const ChangeRow& row) {
    if (row.deleted) out += ",\"deleted\":true";
    // Ready text wins over the parsed document and is copied unescaped, so it must already be
    // valid JSON.
    if (row.doc_text) {
        out += ",\"doc\":";
        out += row.doc_text->view();
    } else if (row.doc) {
        out += ",\"doc\":";
        common::json::write(out, *row.doc, MemberOrder::sorted);
    }
}

}  // namespace

void write_changes_row(std::string& out, const ChangeRow& row) {
    out += "{\"seq\":";
    write_seq_value(out, row.seq);
    out += ",\"id\":";
    common::json::write_string(out, row.id);
    out += ',';
    write_revs(out, row);
    write_deleted_and_doc(out, row);
    write_conflicts(out, row);
    out += '}';
}

void write_sorted_changes_row(std::string& out, const ChangeRow& row) {
    // The ready text stands for the whole row, braces included; no other field is read.
    if (row.row_text) {
        out += row.row_text->view();
        return;
    }
    out += '{';
    write_revs(out, row);
    write_conflicts(out, row);
    write_deleted_and_doc(out, row);
    out += ",\"id\":";
    common::json::write_string(out, row.id);
    out += ",\"seq\":";
    write_seq_value(out, row.seq);
    out += '}';
}

// An estimate for reserving memory: parsed documents and conflicts are not counted. An id of 4
// characters with one revision of 34 gives 64 + 4 + 12 + 34 = 114.
std::size_t changes_row_size(const ChangeRow& row) {
    constexpr std::size_t ROW_FRAME = 64;  // names, quotes, punctuation and the sequence
    // The frame {"rev":""} and a comma take 11 characters, so 12 covers them.
    constexpr std::size_t REV_FRAME = 12;
    if (row.row_text) return row.row_text->size();
    std::size_t size = ROW_FRAME + row.id.size() + (row.doc_text ? row.doc_text->size() : 0);
    for (const auto& change : row.changes) size += REV_FRAME + change.rev.size();
    return size;
}

json::object change_row_object(const ChangeRow& row) { return to_json(row).as_object(); }

json::object changes_reply_object(const std::vector<ChangeRow>& rows, const Seq& last_seq, std::uint64_t pending) {
    json::array results;
    results.reserve(rows.size());
    for (const auto& row : rows) results.push_back(change_row_object(row));
    json::object out;
    out["results"] = std::move(results);
    out["last_seq"] = last_seq.to_json();
    out["pending"] = pending;
    return out;
}

// Leaves the results array open: the caller adds the rows, separated by commas, and then "]}".
std::string changes_reply_head(const Seq& last_seq, std::uint64_t pending) {
    std::string out = "{\"last_seq\":";
    write_seq_value(out, last_seq);
    out += ",\"pending\":";
    out += std::to_string(pending);
    out += ",\"results\":[";
    return out;
}

std::string changes_reply_text(const std::vector<ChangeRow>& rows, const Seq& last_seq, std::uint64_t pending) {
    std::string out = changes_reply_head(last_seq, pending);
    // Sized first: a long reply grown as it is written copied its text over and over.
    std::size_t size = out.size() + 2;
    // The extra 1 is the row's comma, and the 2 above is the closing "]}". If the estimate falls
    // short, the string just grows.
    for (const auto& row : rows) size += changes_row_size(row) + 1;
    out.reserve(size);
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (i > 0) out += ',';
        write_sorted_changes_row(out, rows[i]);
    }
    out += "]}";
    return out;
}

// Sorting puts last_seq before pending and results, as in changes_reply_head, whatever order the
// members were inserted in.
std::string reply_text(const json::object& reply) { return common::json::to_string(reply, MemberOrder::sorted); }

}  // namespace dorvikdb::changes
