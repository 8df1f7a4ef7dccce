#include "all_docs.hpp"

#include "store_helpers.hpp"

#include "beside.hpp"
#include "deep_json.hpp"
#include "key_cursor.hpp"
#include "projected_body.hpp"
#include "replies.hpp"
#include "text_splicer.hpp"

#include "common/json_arena.hpp"

#include <algorithm>
#include <limits>
#include <vector>

namespace dorvikdb::ops {

namespace {

constexpr uint64_t ROWS_AHEAD = 4096;

struct ListingContext {
    const AllDocsOptions& options;
    const tlvd::ReadOnlyTable& rev_data;
    DocWinnerRecord* winner_scratch;  // kept from row to row
    // Where the listed documents are built: one arena for all of them, which the reply frees at once.
    boost::json::storage_ptr doc_storage;
    // Set for listings in key order.
    BodyCursor* bodies = nullptr;
    // Set where the options' prefilter is used: rows it refuses are left out.
    BodyPrefilter* prefilter = nullptr;
    DocTextBuffers* texts = nullptr;  // where rows asked for as text are written
};

struct RowOptions {
    bool by_keys = false;  // the row answers a requested key
    // Where set, a body to give as text is left here for the caller to splice, the row's document unset.
    // The body is then looked up beside the walk too.
    struct Later {
        bool wanted = false;
        RevText rev;  // where the row is to be written whole: it then holds its key only
    };
    Later* text_later = nullptr;
};

// No row for a tree without a winner, nor (unless listed by keys) for a deleted winner. `doc_value` is the
// document's `docs` value.
std::expected<std::optional<AllDocsRow>, DbError> build_all_docs_row(std::string_view id, std::string_view doc_value,
                                                                     RowOptions options, const ListingContext& ctx) {
    const bool by_keys = options.by_keys;
    // A row written whole beside the walk needs nothing of the tree but its winner's revision, kept in place.
    if (options.text_later && ctx.options.row_text && ctx.options.include_docs && !ctx.options.conflicts && !by_keys) {
        TRY_ASSIGN(state, decode_doc_winner(doc_value, *ctx.winner_scratch, options.text_later->rev));
        if (!state || state->deleted) return std::optional<AllDocsRow>();
        options.text_later->wanted = true;
        return std::optional<AllDocsRow>(AllDocsRow());
    }
    // Only conflicts need the whole tree; the winner alone is read without building it.
    std::optional<StoredDoc> doc_tree;
    std::optional<DocWinner> winner;
    if (ctx.options.include_docs && ctx.options.conflicts) {
        TRY_ASSIGN(decoded, decode_doc_record(doc_value));
        winner = tree_winner(decoded.tree);
        doc_tree.emplace(std::move(decoded));
    } else {
        TRY_ASSIGN(decoded, decode_doc_winner(doc_value, *ctx.winner_scratch));
        winner = std::move(decoded);
    }
    if (!winner) return std::optional<AllDocsRow>();
    const bool deleted = winner->deleted;
    if (deleted && !by_keys) return std::optional<AllDocsRow>();
    std::optional<boost::json::value> doc;
    std::optional<DocText> doc_text;
    if (ctx.options.include_docs && !deleted && options.text_later) {
        options.text_later->wanted = true;
        // The key comes with the row's text.
        if (ctx.options.row_text) {
            options.text_later->rev.assign(winner->rev);
            return std::optional<AllDocsRow>(AllDocsRow());
        }
    } else if (ctx.options.include_docs && !deleted) {
        const std::string& rev = winner->rev;
        std::optional<tlvd::ValueRef> body;
        if (ctx.bodies) {
            TRY_ASSIGN(found, ctx.bodies->find(id, rev));
            body = std::move(found);
        } else {
            TRY_ASSIGN(found, stored(ctx.rev_data.get(tlvd::Key(rev_data_key(id, rev)))));
            body = std::move(found);
        }
        if (body && ctx.prefilter && !ctx.prefilter->may_pass(id, rev, as_text(body->value_bytes())))
            return std::optional<AllDocsRow>();
        // A row that shows conflicts gains a member the stored body lacks: that one is built.
        if (body && ctx.options.doc_text && !doc_tree) {
            doc_text = ctx.texts->splice(id, rev, as_text(body->value_bytes()), false);
        }
        if (body && !doc_text) {
            TRY_ASSIGN(object, doc_json_from_stored(id, rev, as_text(body->value_bytes()), false, ctx.doc_storage));
            if (doc_tree) {
                auto conflicts = conflict_texts(doc_tree->tree);
                if (!conflicts.empty()) object["_conflicts"] = text_array(conflicts);
            }
            doc.emplace(std::move(object));
        }
    }
    AllDocsRow row = all_docs_row(
        std::string(id), AllDocsRowValue{std::move(winner->rev), deleted ? std::optional<bool>(true) : std::nullopt});
    row.doc = std::move(doc);
    row.doc_text = std::move(doc_text);
    return std::optional<AllDocsRow>(std::move(row));
}

// The document's `docs` value, if it has one.
std::expected<std::optional<std::string_view>, DbError> stored_doc(const tlvd::ReadOnlyTable& docs,
                                                                   const std::string& id,
                                                                   std::optional<tlvd::ValueRef>& holder) {
    TRY_ASSIGN(found, stored(docs.get(tlvd::Key(id))));
    holder = std::move(found);
    if (!holder) return std::optional<std::string_view>();
    return std::optional<std::string_view>(as_text(holder->value_bytes()));
}

std::expected<std::vector<AllDocsRow>, DbError> rows_by_keys(const tlvd::ReadOnlyTable& docs,
                                                             const std::vector<std::string>& keys,
                                                             const ListingContext& ctx, uint64_t skip, uint64_t limit) {
    std::vector<const std::string*> order;
    order.reserve(keys.size());
    for (const auto& key : keys) order.push_back(&key);
    if (ctx.options.descending) std::reverse(order.begin(), order.end());
    std::vector<AllDocsRow> rows;
    rows.reserve(order.size());
    for (const std::string* id : order) {
        std::optional<tlvd::ValueRef> holder;
        TRY_ASSIGN(record, stored_doc(docs, *id, holder));
        if (!record) {
            rows.push_back(all_docs_missing_row(*id));
            continue;
        }
        TRY_ASSIGN(row, build_all_docs_row(*id, *record, {.by_keys = true}, ctx));
        rows.push_back(row ? std::move(*row) : all_docs_missing_row(*id));
    }
    const std::size_t first = static_cast<std::size_t>(std::min<uint64_t>(skip, rows.size()));
    const std::size_t count = static_cast<std::size_t>(std::min<uint64_t>(limit, rows.size() - first));
    return std::vector<AllDocsRow>(std::make_move_iterator(rows.begin() + first),
                                   std::make_move_iterator(rows.begin() + first + count));
}

std::expected<std::vector<AllDocsRow>, DbError> rows_by_key(const tlvd::ReadOnlyTable& docs, const std::string& key,
                                                            const ListingContext& ctx, uint64_t skip, uint64_t limit) {
    std::vector<AllDocsRow> rows;
    if (skip != 0 || limit == 0) return rows;
    std::optional<tlvd::ValueRef> holder;
    TRY_ASSIGN(record, stored_doc(docs, key, holder));
    if (!record) return rows;
    TRY_ASSIGN(row, build_all_docs_row(key, *record, {}, ctx));
    if (row) rows.push_back(std::move(*row));
    return rows;
}

tlvd::Bound bound(const std::optional<std::string>& id, bool included) {
    if (!id) return tlvd::Bound::unbounded();
    return included ? tlvd::Bound::included(tlvd::Key(*id)) : tlvd::Bound::excluded(tlvd::Key(*id));
}

// The rows of a listing written whole beside the walk (no skip, no prefilter, no conflicts): each is built once
// where it stays, its row empty until its text comes back and its record in the splicer's chunk, and needs
// nothing of the document's tree but its winner's revision.
std::expected<void, DbError> whole_rows_by_range(tlvd::TableRange& range, const ListingContext& ctx,
                                                 TextSplicer& splicer, std::vector<AllDocsRow>& rows,
                                                 uint64_t limit) {
    // The rows before a refusal are taken back first: their errors come before it.
    const auto refuse = [&](DbError error) -> std::expected<void, DbError> {
        TRY(splicer.flush());
        return std::unexpected(std::move(error));
    };
    // The documents are read in place, and each chunk's rows take one hold per page their ids lie in: the
    // first row of the chunk on that page keeps it for the others, which are taken back with it.
    const void* held = nullptr;
    while (rows.size() < limit) {
        auto item = stored(ctx.options.descending ? range.next_back_in_place() : range.next_in_place());
        if (!item) return refuse(std::move(item.error()));
        if (!*item) break;
        const tlvd::RangeEntryView& entry = **item;
        // The splicer reads the rows' ids where they lie: the rows must not move meanwhile.
        if (rows.size() == rows.capacity()) TRY(splicer.flush());
        PendingText& pending = splicer.start_row();
        if (splicer.filling() == 1) held = nullptr;
        auto state = decode_doc_winner(as_text(entry.value), *ctx.winner_scratch, pending.own_rev);
        if (!state || !*state || (*state)->deleted) splicer.drop_row();
        if (!state) return refuse(std::move(state.error()));
        if (!*state || (*state)->deleted) continue;
        rows.emplace_back();
        pending.row = rows.size() - 1;
        pending.id = as_text(entry.key);
        if (entry.page != held) {
            pending.id_bytes = range.hold(entry, entry.key);
            held = entry.page;
        }
        pending.find_body = true;
        TRY(splicer.end_row());
    }
    return splicer.flush();
}

// A whole listing of a store short enough to be one page, read from both of its ends at once (BothEnds): where the
// splicer hands the rows over chunk by chunk and wakes the helper for each, a sixth of a day's listing went to
// that. A row whose text the splice cannot give, or an error at either end, sends the listing back to be read row
// after row, which reports what the rows' order meets first.
constexpr uint64_t BOTH_ENDS_AT_LEAST = 64;

struct ListingEnd {
    ListingEnd(const tlvd::ReadOnlyTable& rev_data, bool descending, bool written_sorted)
        : bodies(rev_data, {.descending = descending}), texts(written_sorted), descending(descending) {}

    BodyCursor bodies;
    DocTextBuffers texts;
    DocWinnerRecord winner_scratch;
    RevText rev;
    bool descending;
    std::vector<AllDocsRow> rows;  // in this end's walk order
};

// Walks `end`'s way while entries are left to take; false where the listing is to be read row after row.
bool read_listing_end(const tlvd::ReadOnlyTable& docs, ListingEnd& end, BothEnds& both) {
    auto range = stored(docs.range(tlvd::Bound::unbounded(), tlvd::Bound::unbounded()));
    if (!range) return false;
    while (both.take()) {
        auto item = stored(end.descending ? range->next_back_in_place() : range->next_in_place());
        if (!item || !*item) return false;
        const tlvd::RangeEntryView& entry = **item;
        auto state = decode_doc_winner(as_text(entry.value), end.winner_scratch, end.rev);
        if (!state) return false;
        if (!*state || (*state)->deleted) continue;
        const std::string_view id = as_text(entry.key);
        auto body = end.bodies.find(id, end.rev.view());
        if (!body || !*body) return false;
        auto spliced = end.texts.splice_listing_row(id, end.rev.view(), as_text((*body)->value_bytes()));
        if (!spliced) return false;
        AllDocsRow& row = end.rows.emplace_back();
        row.row_text = std::move(spliced->row);
        row.key_behind = spliced->key_size;
    }
    return true;
}

// The listing's rows, or none where it is to be read row after row.
std::optional<std::vector<AllDocsRow>> rows_from_both_ends(const tlvd::ReadOnlyTable& docs, const ListingContext& ctx) {
    const uint64_t total = docs.len();
    const bool descending = ctx.options.descending;
    ListingEnd first(ctx.rev_data, descending, ctx.texts->written_sorted());
    ListingEnd last(ctx.rev_data, !descending, ctx.texts->written_sorted());
    first.rows.reserve(static_cast<std::size_t>(total));
    BothEnds both(static_cast<std::size_t>(total));
    if (!both.read([&](bool from_last) { return read_listing_end(docs, from_last ? last : first, both); }))
        return std::nullopt;
    first.rows.insert(first.rows.end(), std::make_move_iterator(last.rows.rbegin()),
                      std::make_move_iterator(last.rows.rend()));
    return std::move(first.rows);
}

// A spliced text handed back into its row; a row without one is built from its stored body.
std::expected<void, DbError> finish_row(PendingText& pending, std::vector<AllDocsRow>& rows, SplicedForm form,
                                        const ListingContext& ctx) {
    if (pending.error) return std::unexpected(std::move(*pending.error));
    AllDocsRow& row = rows[pending.row];
    if (pending.text) {
        (form == SplicedForm::listing_row ? row.row_text : row.doc_text) = std::move(pending.text);
        row.key_behind = pending.key_behind;
        return {};
    }
    if (pending.body) {
        TRY_ASSIGN(object, doc_json_from_stored(pending.id, pending.revision(),
                                                as_text(pending.body->value_bytes()), false, ctx.doc_storage));
        row.doc.emplace(std::move(object));
    }
    // A row left to be written whole is then written from its members.
    if (!row.value) {
        row.key = std::string(pending.id);
        row.id = row.key;
        row.value = AllDocsRowValue{std::string(pending.own_rev.view()), std::nullopt};
    }
    return {};
}

// The splice the last row added wants; `key` is where the walk found its id.
PendingText pending_row(const std::vector<AllDocsRow>& rows, RowOptions::Later later, tlvd::ValueRef& key) {
    const AllDocsRow& added = rows.back();
    PendingText pending{.row = rows.size() - 1,
                        .id = added.key,
                        .rev = added.value ? std::string_view(added.value->rev) : std::string_view(),
                        .own_rev = std::move(later.rev),
                        .body = std::nullopt,
                        .find_body = true,
                        .deleted = false};
    // A row to be written whole has no key of its own yet: the id is read where the walk found it.
    if (!added.value) {
        pending.id = as_text(key.value_bytes());
        pending.id_bytes = std::move(key);
    }
    return pending;
}

std::expected<std::vector<AllDocsRow>, DbError> rows_by_range(const tlvd::ReadOnlyTable& docs,
                                                              const ListingContext& keyed, uint64_t skip,
                                                              uint64_t limit) {
    BodyCursor bodies(keyed.rev_data, {.descending = keyed.options.descending});
    const AllDocsOptions& o = keyed.options;
    std::optional<BodyPrefilter> prefilter;
    // A limit counts the rows given, so a caller can read a prefiltered listing a page at a time.
    if (o.prefilter && o.include_docs && !o.conflicts && skip == 0) prefilter.emplace(*o.prefilter);
    const ListingContext ctx{o,       keyed.rev_data, keyed.winner_scratch, keyed.doc_storage, &bodies,
                             prefilter ? &*prefilter : nullptr, keyed.texts};
    const auto& lower = o.descending ? o.end_key : o.start_key;
    const auto& upper = o.descending ? o.start_key : o.end_key;
    std::vector<AllDocsRow> rows;
    // std::string compares bytes as unsigned chars, a proper prefix first: the store's key order.
    if ((lower && upper && *lower > *upper) || limit == 0) return rows;
    const bool lower_included = o.descending ? o.inclusive_end : true;
    const bool upper_included = o.descending ? true : o.inclusive_end;
    TRY_ASSIGN(range, stored(docs.range(bound(lower, lower_included), bound(upper, upper_included))));
    // A prefiltered listing keeps few of the rows. The table's length counts every document, not those of the
    // range: a reserve for it held the whole history for a listing of a few; one batch ahead, grown when needed.
    if (!prefilter) rows.reserve(static_cast<std::size_t>(std::min({limit, docs.len(), ROWS_AHEAD})));
    // Rows given as text have their texts spliced beside the walk. A skipped row still builds its document
    // (a damaged one fails the listing), and a prefilter reads each body first: those read row by row.
    const bool texts_beside = o.include_docs && o.doc_text && !o.conflicts && !prefilter && skip == 0;
    const bool whole_rows = texts_beside && o.row_text;
    const SplicedForm form = whole_rows ? SplicedForm::listing_row : SplicedForm::document;
    const auto finish = [&](PendingText& pending) { return finish_row(pending, rows, form, ctx); };
    TextSplicer splicer(form, keyed.texts->written_sorted(), finish,
                        body_finder(keyed.rev_data, {.descending = o.descending}));
    // The rows before a refusal are taken back first: their errors come before it.
    const auto refuse = [&](DbError error) -> std::expected<std::vector<AllDocsRow>, DbError> {
        TRY(splicer.flush());
        return std::unexpected(std::move(error));
    };
    if (whole_rows) {
        if (!lower && !upper && docs.len() >= BOTH_ENDS_AT_LEAST && docs.len() <= std::min(limit, ROWS_AHEAD)) {
            if (auto both = rows_from_both_ends(docs, ctx)) return std::move(*both);
        }
        TRY(whole_rows_by_range(range, ctx, splicer, rows, limit));
        return rows;
    }
    uint64_t passed = 0;
    for (;;) {
        auto item = stored(o.descending ? range.next_back() : range.next());
        if (!item) return refuse(std::move(item.error()));
        if (!*item) break;
        RowOptions::Later later;
        auto row = build_all_docs_row(as_text((*item)->key.value_bytes()), as_text((*item)->value.value_bytes()),
                                      {.text_later = texts_beside ? &later : nullptr}, ctx);
        if (!row) return refuse(std::move(row.error()));
        if (!*row) continue;
        if (passed < skip) {
            ++passed;
            continue;
        }
        // The splicer reads the rows' ids and revisions where they lie: they must not move meanwhile.
        if (rows.size() == rows.capacity()) TRY(splicer.flush());
        rows.push_back(std::move(**row));
        if (later.wanted) TRY(splicer.add(pending_row(rows, std::move(later), (*item)->key)));
        if (rows.size() >= limit) break;
    }
    TRY(splicer.flush());
    return rows;
}

}  // namespace

std::expected<AllDocsResponse, DbError> all_docs_body(const TlvdShared& shared, const AllDocsOptions& options) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    TRY_ASSIGN(rev_data, open_read_str(txn, REV_DATA_TABLE));
    TRY_ASSIGN(meta_table, open_read_str(txn, META_TABLE));
    TRY_ASSIGN(meta, read_meta_record(meta_table));
    TRY_ASSIGN(written_sorted, bodies_written_sorted(meta_table));

    const uint64_t limit = options.limit.value_or(std::numeric_limits<uint64_t>::max());
    DocWinnerRecord winner_scratch;
    boost::json::storage_ptr doc_storage;
    if (options.include_docs) doc_storage = common::json::make_arena();
    DocTextBuffers texts(written_sorted);
    const ListingContext ctx{options, rev_data, &winner_scratch, doc_storage, nullptr, nullptr, &texts};
    TRY_ASSIGN(rows,
               options.keys      ? rows_by_keys(docs, *options.keys, ctx, options.skip, limit)
                   : options.key ? rows_by_key(docs, *options.key, ctx, options.skip, limit)
                                 : rows_by_range(docs, ctx, options.skip, limit));

    AllDocsResponse response;
    response.rows = std::move(rows);
    response.total_rows = meta.doc_count;
    response.offset = options.skip;
    if (options.update_seq) response.update_seq = Seq(meta.update_seq);
    return response;
}

std::expected<uint64_t, DbError> stored_docs_body(const TlvdShared& shared) {
    TRY_ASSIGN(txn, begin_read(shared));
    TRY_ASSIGN(docs, open_read_str(txn, DOCS_TABLE));
    return docs.len();
}

}  // namespace dorvikdb::ops
