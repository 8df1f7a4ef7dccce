#include "changes.hpp"

#include "beside.hpp"
#include "key_cursor.hpp"
#include "projected_body.hpp"
#include "store_helpers.hpp"
#include "text_splicer.hpp"

#include <algorithm>
#include <limits>
#include <span>
#include <vector>

namespace dorvikdb::ops {

namespace {

struct ChangesTables {
    const tlvd::ReadOnlyTable& docs;
    const tlvd::ReadOnlyTable& rev_data;
    DocWinnerRecord* winner_scratch;  // kept from row to row
    BodyProjection* projection;       // none: rows show whole documents
    DocTextBuffers* texts;            // where rows asked for as text are written
};

// An entry of the feed read ahead: its document is looked up together with those of the entries beside it.
struct PendingRow {
    uint64_t seq = 0;
    std::size_t id_at = 0;  // the id in PendingRows::ids
    std::size_t id_size = 0;
    bool deleted = false;
    std::optional<tlvd::ValueRef> doc;  // the document's `docs` value
};

// The entries read ahead with their ids in one text: no string of its own per row. The text does not change
// while the rows are filled, so views into it stay valid until the next entry is read.
struct PendingRows {
    std::vector<PendingRow> rows;
    std::string ids;

    std::string_view id(const PendingRow& row) const { return std::string_view(ids).substr(row.id_at, row.id_size); }
    void add(uint64_t seq, std::string_view id, bool deleted) {
        rows.push_back(PendingRow{seq, ids.size(), id.size(), deleted, std::nullopt});
        ids.append(id);
    }
    void clear() {
        rows.clear();
        ids.clear();
    }
};

// Entries read ahead before their documents are looked up in id order: the more of them, the closer together
// they lie in the tables.
constexpr std::size_t LOOKUP_BATCH = 4096;

// What a row shows of the document's tree: the winner, and the tree itself where the row lists leaves or
// conflicts.
struct RowTree {
    std::string rev;
    std::optional<StoredDoc> record;
};

// Only the leaves, and the conflicts where there are any, need the whole tree: the winner's scan counts the
// live leaves, and a document with fewer than two has no conflicts.
std::expected<RowTree, DbError> read_row_tree(const ChangesTables& tables, const ChangesQuery& query,
                                              std::string_view bytes) {
    RowTree out;
    if (!query.all_leaves) {
        TRY_ASSIGN(winner, decode_doc_winner(bytes, *tables.winner_scratch));
        if (!query.conflicts || !winner || winner->live_leaves < 2) {
            if (winner) out.rev = std::move(winner->rev);
            return out;
        }
    }
    TRY_ASSIGN(decoded, decode_doc_record(bytes));
    out.record.emplace(std::move(decoded));
    if (auto winner = out.record->tree.winner()) out.rev = rev_to_string(*winner);
    return out;
}

// The row's document: the whole of it, or the members the query names.
std::expected<boost::json::object, DbError> row_doc(const ChangesTables& tables, std::string_view id, bool deleted,
                                                    const std::string& rev, std::string_view rev_data_bytes) {
    if (tables.projection) {
        if (auto members = tables.projection->from_stored(rev_data_bytes)) return std::move(*members);
    }
    TRY_ASSIGN(doc, doc_json_from_stored(id, rev, rev_data_bytes, deleted));
    if (tables.projection) return tables.projection->pick(doc);
    return doc;
}

// Whether a row whose body is spliced beside the read goes out as one text: the row then needs no id or
// revision of its own.
bool whole_rows(const ChangesQuery& query) { return query.row_text && !query.conflicts && !query.all_leaves; }

// Fills `row`, fresh, in its place in the reply: a failed read discards the whole reply.
// `bodies` is given where the rows are filled in id order. With `text_later`, a body to give as text is not
// looked up: `*text_later` is set for the caller to look it up and splice it, the row's document unset; for
// a row to be written whole (whole_rows) the winner's revision is then written to `*later_rev`, and the row's
// id and revisions are left unset.
std::expected<void, DbError> fill_change_row(const ChangesTables& tables, const ChangesQuery& query,
                                             const PendingRow& pending, std::string_view id, ChangeRow& row,
                                             BodyCursor* bodies = nullptr, bool* text_later = nullptr,
                                             RevText* later_rev = nullptr) {
    row.seq = Seq(pending.seq);
    row.deleted = pending.deleted;
    // A row written whole needs nothing of the tree but its winner's revision, kept in place.
    if (later_rev && text_later && whole_rows(query) && query.include_docs && query.doc_text && !tables.projection &&
        pending.doc) {
        TRY_ASSIGN(winner,
                   decode_doc_winner(as_text(pending.doc->value_bytes()), *tables.winner_scratch, *later_rev));
        if (winner) {
            *text_later = true;
            return {};
        }
    }
    RowTree tree;
    if (pending.doc) {
        TRY_ASSIGN(read, read_row_tree(tables, query, as_text(pending.doc->value_bytes())));
        tree = std::move(read);
    }
    std::string& rev = tree.rev;
    if (query.include_docs && !rev.empty() && query.doc_text && !tables.projection && text_later &&
        !query.all_leaves) {
        *text_later = true;
        if (later_rev && whole_rows(query)) {
            later_rev->assign(rev);
            return {};
        }
    } else if (query.include_docs && !rev.empty()) {
        std::optional<tlvd::ValueRef> body;
        if (bodies) {
            TRY_ASSIGN(found, bodies->find(id, rev));
            body = std::move(found);
        } else {
            TRY_ASSIGN(found, stored(tables.rev_data.get(tlvd::Key(rev_data_key(id, rev)))));
            body = std::move(found);
        }
        if (body && query.doc_text && !tables.projection) {
            row.doc_text = tables.texts->splice(id, rev, as_text(body->value_bytes()), pending.deleted);
        }
        if (body && !row.doc_text) {
            TRY_ASSIGN(doc, row_doc(tables, id, pending.deleted, rev, as_text(body->value_bytes())));
            row.doc = boost::json::value(std::move(doc));
        }
    }
    if (query.all_leaves && tree.record) {
        for (const auto& leaf : tree.record->tree.leaves()) row.changes.push_back(ChangeRev{rev_to_string(leaf.rev())});
    } else {
        row.changes.push_back(ChangeRev{std::move(rev)});
    }
    if (query.conflicts && tree.record) {
        auto conflicts = conflict_texts(tree.record->tree);
        if (!conflicts.empty()) row.conflicts = std::move(conflicts);
    }
    row.id = std::string(id);
    return {};
}

// The pending entries in id order: their documents, and their bodies, are then read with one cursor each.
std::vector<std::size_t> id_order(const PendingRows& pending) {
    std::vector<std::size_t> order(pending.rows.size());
    for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
    const auto by_id = [&](std::size_t a, std::size_t b) {
        return pending.id(pending.rows[a]) < pending.id(pending.rows[b]);
    };
    // Documents written in id order come back in id order: nothing to sort.
    if (!std::is_sorted(order.begin(), order.end(), by_id)) std::stable_sort(order.begin(), order.end(), by_id);
    return order;
}

// Gives a row whose body was left to be spliced its text, or (where the splice gave none) writes it from its
// members with its document built.
std::expected<void, DbError> finish_text_row(ChangeRow& row, bool whole, PendingText& text) {
    if (text.text) {
        (whole ? row.row_text : row.doc_text) = std::move(text.text);
        return {};
    }
    // A row that could not go out as one text is written from its members.
    if (whole) {
        row.id = std::string(text.id);
        row.changes.push_back(ChangeRev{std::string(text.revision())});
    }
    if (!text.body) return {};
    TRY_ASSIGN(doc, doc_json_from_stored(text.id, text.revision(), as_text(text.body->value_bytes()), text.deleted));
    row.doc = boost::json::value(std::move(doc));
    return {};
}

// Fills the rows from one end of their id order while `both` leaves entries to take; false where a read failed.
bool fill_from_end(const ChangesTables& tables, const ChangesQuery& query, PendingRows& pending,
                   std::span<const std::size_t> order, std::span<ChangeRow> rows, bool from_last, BothEnds& both) {
    KeyCursor docs(tables.docs, {.descending = from_last});
    BodyCursor bodies(tables.rev_data, {.descending = from_last});
    const bool whole = whole_rows(query);
    const SplicedForm form = whole ? SplicedForm::changes_row : SplicedForm::document;
    for (std::size_t own = 0; both.take(); ++own) {
        const std::size_t at = order[from_last ? order.size() - 1 - own : own];
        PendingRow& entry = pending.rows[at];
        const std::string_view id = pending.id(entry);
        auto found = docs.find(id);
        if (!found) return false;
        entry.doc = std::move(*found);
        ChangeRow& row = rows[at];
        PendingText text{.id = id, .deleted = entry.deleted, .seq = entry.seq};
        bool later = false;
        if (!fill_change_row(tables, query, entry, id, row, &bodies, &later, &text.own_rev)) return false;
        if (!later) continue;
        // A row written whole has neither id nor revisions of its own.
        if (!row.changes.empty()) {
            text.id = row.id;
            text.rev = row.changes.front().rev;
        }
        auto body = bodies.find(text.id, text.revision());
        if (!body) return false;
        text.body = std::move(*body);
        splice_texts(std::span(&text, 1), *tables.texts, form);
        if (!finish_text_row(row, whole, text)) return false;
    }
    return true;
}

// A short read's rows filled from both ends of their id order at once (BothEnds), each end with its own cursors,
// scratch and texts, where the splicer woke the helper for each chunk. False where a read failed.
bool fill_from_both_ends(const ChangesTables& tables, const ChangesQuery& query, PendingRows& pending,
                         std::vector<ChangeRow>& results) {
    const std::size_t first = results.size();
    results.resize(first + pending.rows.size());
    const std::span<ChangeRow> rows = std::span(results).subspan(first);
    const std::vector<std::size_t> order = id_order(pending);
    DocWinnerRecord last_scratch;
    DocTextBuffers last_texts(tables.texts->written_sorted());
    const ChangesTables last_tables{tables.docs, tables.rev_data, &last_scratch, tables.projection, &last_texts};
    BothEnds both(order.size());
    if (both.read([&](bool from_last) {
            return fill_from_end(from_last ? last_tables : tables, query, pending, order, rows, from_last, both);
        }))
        return true;
    results.resize(first);
    return false;
}

// Fills the rows of the pending entries walking them in id order; false where a read failed (the rows are then
// read again in their own order, so the error reported is the first one that order meets).
bool fill_in_id_order(const ChangesTables& tables, const ChangesQuery& query, PendingRows& pending,
                      std::vector<ChangeRow>& results) {
    const std::size_t first = results.size();
    results.resize(first + pending.rows.size());
    KeyCursor docs(tables.docs, {});
    BodyCursor bodies(tables.rev_data, {});
    const std::vector<std::size_t> order = id_order(pending);
    // The texts are spliced beside the walk; `results` is not resized meanwhile, so the views stay valid.
    const bool whole = whole_rows(query);
    const auto finish = [&](PendingText& text) -> std::expected<void, DbError> {
        if (text.error) return std::unexpected(std::move(*text.error));
        return finish_text_row(results[text.row], whole, text);
    };
    TextSplicer splicer(whole ? SplicedForm::changes_row : SplicedForm::document, tables.texts->written_sorted(),
                        finish, body_finder(tables.rev_data, {}));
    // The rows read again in their own order: any error then is the first that order meets.
    const auto read_again = [&] {
        static_cast<void>(splicer.flush());
        results.resize(first);
        return false;
    };
    for (std::size_t done = 0; done < order.size(); ++done) {
        PendingRow& entry = pending.rows[order[done]];
        const std::string_view id = pending.id(entry);
        auto found = docs.find(id);
        if (found) entry.doc = std::move(*found);
        bool later = false;
        // Built in its place in the splicer's chunk; given back where the row needs no text.
        PendingText& text = splicer.start_row();
        text.row = first + order[done];
        text.deleted = entry.deleted;
        text.seq = entry.seq;
        ChangeRow& row = results[first + order[done]];
        if (!found || !fill_change_row(tables, query, entry, id, row, &bodies, &later, &text.own_rev)) {
            splicer.drop_row();
            return read_again();
        }
        if (!later) {
            splicer.drop_row();
            continue;
        }
        // A row written whole has neither id nor revisions of its own: the id is read in `pending`, which is
        // not changed meanwhile either.
        const bool whole_row = row.changes.empty();
        text.id = whole_row ? id : std::string_view(row.id);
        if (!whole_row) text.rev = row.changes.front().rev;
        text.find_body = true;
        if (!splicer.end_row()) return read_again();
    }
    if (!splicer.flush()) return read_again();
    return true;
}

// A read whose rows all came in one batch and reached the log's end is filled from both ends of the batch.
constexpr std::size_t BOTH_ENDS_AT_LEAST = 64;

// Turns the pending entries into rows, in their order. `whole_read`: the entries are all the read gives.
std::expected<void, DbError> flush_rows(const ChangesTables& tables, const ChangesQuery& query, PendingRows& pending,
                                        std::vector<ChangeRow>& results, bool whole_read = false) {
    const bool both_ends = whole_read && results.empty() && pending.rows.size() >= BOTH_ENDS_AT_LEAST &&
        whole_rows(query) && query.include_docs && query.doc_text && !tables.projection;
    if (!(both_ends ? fill_from_both_ends(tables, query, pending, results)
                    : fill_in_id_order(tables, query, pending, results))) {
        for (auto& entry : pending.rows) {
            const std::string_view id = pending.id(entry);
            TRY_ASSIGN(found, stored(tables.docs.get(tlvd::Key(id))));
            entry.doc = std::move(found);
            TRY(fill_change_row(tables, query, entry, id, results.emplace_back()));
        }
    }
    pending.clear();
    return {};
}

bool wanted(const ChangesQuery& query, std::string_view doc_id) {
    return !query.doc_ids || std::find(query.doc_ids->begin(), query.doc_ids->end(), doc_id) != query.doc_ids->end();
}

std::expected<ChangesResponse, DbError> empty_page(const tlvd::ReadTransaction& txn, const ChangesQuery& query) {
    if (!query.descending) return ChangesResponse{{}, query.since};
    TRY_ASSIGN(meta_table, open_read_str(txn, META_TABLE));
    TRY_ASSIGN(meta, read_meta_record(meta_table));
    return ChangesResponse{{}, Seq(meta.update_seq)};
}

// The first sequence a read after `since` takes in.
uint64_t first_seq_after(const Seq& since) {
    const uint64_t number = since.as_number();
    return number == std::numeric_limits<uint64_t>::max() ? number : number + 1;
}

// The log's last sequence, none for an empty log.
std::expected<std::optional<uint64_t>, DbError> last_seq(const tlvd::ReadOnlyTable& changes) {
    TRY_ASSIGN(last, stored(changes.last()));
    if (!last) return std::optional<uint64_t>();
    const auto seq = last->key.value_u64();
    if (!seq) return std::unexpected(DbError::database("corrupt change key: not 8 bytes"));
    return seq;
}

// The log's first sequence, of a log that holds one.
std::expected<uint64_t, DbError> first_seq(const tlvd::ReadOnlyTable& changes) {
    TRY_ASSIGN(ends, stored(changes.range(tlvd::Bound::unbounded(), tlvd::Bound::unbounded())));
    TRY_ASSIGN(first, stored(ends.next()));
    const auto least = first ? first->key.value_u64() : std::nullopt;
    if (!least) return std::unexpected(DbError::database("corrupt change key: not 8 bytes"));
    return *least;
}

// The keys below `bound`, walked from the end with fewer of them: sequences are distinct, so at most `bound`
// keys lie below it and at most `greatest - bound + 1` from it on; the table's length gives the rest.
std::expected<uint64_t, DbError> count_keys_below(const tlvd::ReadOnlyTable& table, uint64_t bound) {
    TRY_ASSIGN(greatest, last_seq(table));
    if (!greatest) return uint64_t{0};
    if (bound > *greatest) return table.len();
    // Where no sequence was ever dropped (a document's next write drops its earlier one), the table holds every
    // sequence from its first to its last, and the count follows from the bounds.
    TRY_ASSIGN(least, first_seq(table));
    if (table.len() - 1 == *greatest - least) return bound <= least ? 0 : bound - least;
    const bool walk_below = bound <= *greatest - bound + 1;
    TRY_ASSIGN(range,
               stored(walk_below ? table.range(tlvd::Bound::unbounded(), tlvd::Bound::excluded(tlvd::Key(bound)))
                                 : table.range(tlvd::Bound::included(tlvd::Key(bound)), tlvd::Bound::unbounded())));
    uint64_t walked = 0;
    for (;;) {
        TRY_ASSIGN(item, stored(range.next()));
        if (!item) break;
        ++walked;
    }
    return walk_below ? walked : table.len() - walked;
}

}  // namespace

std::expected<uint64_t, DbError> count_changes_body(const TlvdShared& shared, const ChangesCountQuery& query) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(changes, open_read_seq(txn, CHANGES_TABLE));
    const uint64_t start = first_seq_after(query.since);
    if (query.before && *query.before <= start) return uint64_t{0};
    TRY_ASSIGN(below_start, count_keys_below(changes, start));
    uint64_t below_end = changes.len();
    if (query.before) {
        TRY_ASSIGN(below_before, count_keys_below(changes, *query.before));
        below_end = below_before;
    }
    return below_end - below_start;
}

std::expected<ChangeLogEnds, DbError> change_log_ends_body(const TlvdShared& shared) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(changes, open_read_seq(txn, CHANGES_TABLE));
    TRY_ASSIGN(last, last_seq(changes));
    if (!last) return ChangeLogEnds{};
    TRY_ASSIGN(least, first_seq(changes));
    return ChangeLogEnds{changes.len(), least, *last};
}

namespace {

// Whether the spliced texts the read asks for may take the stored bodies as the sorted writer's own.
std::expected<bool, DbError> texts_written_sorted(const tlvd::ReadTransaction& txn, const ChangesQuery& query) {
    if (!query.include_docs || !query.doc_text) return false;
    TRY_ASSIGN(meta_table, open_read_str(txn, META_TABLE));
    return bodies_written_sorted(meta_table);
}

// A change entry's record: the writer's form read in place; any other through the codec into `decoded`, whose
// reading words its errors.
std::expected<WrittenChange, DbError> change_of(std::string_view record, std::optional<ChangeRecord>& decoded) {
    if (auto change = read_written_change_in_place(record)) return *change;
    auto read = ChangeRecord::from_json(record);
    if (!read) return std::unexpected(json_error(read.error()));
    decoded.emplace(std::move(*read));
    return WrittenChange{decoded->doc_id, decoded->deleted};
}

}  // namespace

std::expected<ChangesResponse, DbError> changes_body(const TlvdShared& shared, const ChangesQuery& query) {
    TRY_ASSIGN(txn, begin_read(shared));
    if (query.limit && *query.limit == 0) return empty_page(txn, query);

    TRY_ASSIGN(changes, open_read_seq(txn, CHANGES_TABLE));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_read_str(txn, REV_DATA_TABLE));
    DocWinnerRecord winner_scratch;
    std::optional<BodyProjection> projection;
    if (query.include_docs && query.doc_members) projection.emplace(*query.doc_members);
    TRY_ASSIGN(written_sorted, texts_written_sorted(txn, query));
    DocTextBuffers texts(written_sorted);
    const ChangesTables tables{docs, rev_data, &winner_scratch, projection ? &*projection : nullptr, &texts};

    const uint64_t start = first_seq_after(query.since);
    TRY_ASSIGN(range, stored(changes.range(tlvd::Bound::included(tlvd::Key(start)), tlvd::Bound::unbounded())));

    ChangesResponse response;
    // The table's length counts every change, not those after `since`: a reserve for it held the rows of the
    // whole history for a read of the last few. One batch ahead; the vector grows past it when it must.
    response.results.reserve(static_cast<std::size_t>(
        std::min({query.limit.value_or(std::numeric_limits<uint64_t>::max()), changes.len(), uint64_t{LOOKUP_BATCH}})));
    std::optional<uint64_t> greatest;
    PendingRows pending;
    pending.rows.reserve(std::min<std::size_t>(LOOKUP_BATCH, response.results.capacity()));
    bool to_the_end = false;
    for (;;) {
        // Read in place: each entry's id is copied into `pending` before the range steps on.
        TRY_ASSIGN(item, stored(query.descending ? range.next_back_in_place() : range.next_in_place()));
        if (!item) {
            to_the_end = true;
            break;
        }
        // Before a refused entry, the entries read ahead are answered: their errors come first.
        const auto seq = item->key_u64();
        if (!seq) {
            TRY(flush_rows(tables, query, pending, response.results));
            return std::unexpected(DbError::database("corrupt change key: not 8 bytes"));
        }
        const std::string_view record = as_text(item->value);
        std::optional<ChangeRecord> decoded;
        auto change = change_of(record, decoded);
        if (!change) {
            TRY(flush_rows(tables, query, pending, response.results));
            return std::unexpected(std::move(change.error()));
        }
        greatest = std::max(greatest.value_or(0), *seq);
        if (!wanted(query, change->doc_id)) continue;
        pending.add(*seq, change->doc_id, change->deleted);
        if (query.limit && response.results.size() + pending.rows.size() >= *query.limit) break;
        if (pending.rows.size() == LOOKUP_BATCH) TRY(flush_rows(tables, query, pending, response.results));
    }
    TRY(flush_rows(tables, query, pending, response.results, to_the_end));
    if (!response.results.empty()) {
        response.last_seq = response.results.back().seq;
    } else if (greatest) {
        response.last_seq = Seq(*greatest);
    } else {
        response.last_seq = query.since;
    }
    return response;
}

}  // namespace dorvikdb::ops
