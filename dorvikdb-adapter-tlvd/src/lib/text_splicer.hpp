// The document texts of a long read spliced beside the read: the read walks its tables on while the texts of
// the rows before are checked and spliced on a second thread, and the reading thread takes its share of them
// once it has walked on. Rows come back in their own order, each with its
// text or (where none could be spliced) for the caller to build, so an error is the one the rows' order meets
// first, as when each row was spliced in its turn.
#pragma once

#include "beside.hpp"
#include "key_cursor.hpp"
#include "readers.hpp"

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace dorvikdb {

struct PendingText {
    std::size_t row = 0;  // the caller's index of the row
    // A view the caller keeps valid until the text is handed back.
    std::string_view id;
    // The revision: `rev` where the caller keeps it, else `own_rev`.
    std::string_view rev;
    RevText own_rev;
    std::optional<tlvd::ValueRef> body;  // the stored body record; none where none is stored
    bool find_body = false;               // `body` is to be looked up by the splicer first
    bool deleted = false;
    std::optional<DocText> text;     // once spliced; none where the splice could not show the text
    std::optional<std::size_t> key_behind;  // a listing row's key's length behind `text`, the whole row
    std::optional<DbError> error;    // the body's lookup failed
    // Where `id` lies, if neither the caller nor an earlier row of the same chunk keeps it.
    std::optional<tlvd::ValueRef> id_bytes;
    uint64_t seq = 0;                        // a change row's sequence, where `text` is the whole row

    std::string_view revision() const { return rev.empty() ? own_rev.view() : rev; }
};

// What is spliced: the document's text, or the listing's or the change's whole row around it (see
// DocTextBuffers).
enum class SplicedForm { document, listing_row, changes_row };

class TextSplicer {
public:
    // `finish` takes each row back, in the order added; its error stops the rows after it.
    using Finish = std::function<std::expected<void, DbError>(PendingText&)>;
    // Looks a body up for a row that asks for it; called on one thread at a time.
    using FindBody = std::function<std::expected<std::optional<tlvd::ValueRef>, DbError>(const PendingText&)>;
    // Makes a lookup with a cursor of its own: both sides look bodies up at once. Kept by the splicer.
    using MakeFindBody = std::function<FindBody()>;
    // `written_sorted` as DocTextBuffers takes it.
    TextSplicer(SplicedForm form, bool written_sorted, Finish finish, MakeFindBody make_find_body = nullptr);
    TextSplicer(const TextSplicer&) = delete;
    TextSplicer& operator=(const TextSplicer&) = delete;

    // Rows are handed over a chunk at a time; the oldest chunk still out is taken back first once DEPTH are.
    std::expected<void, DbError> add(PendingText&& pending);
    // The same for a row built in its place in the chunk: start_row() gives the next row's slot, fresh, and
    // end_row() adds it; drop_row() gives it back instead (a row the caller finds it leaves out). A long read
    // then writes each row's record once, where a row built beside and moved in cost it every row twice.
    PendingText& start_row();
    std::expected<void, DbError> end_row();
    void drop_row() { filling_.pop_back(); }
    // The rows of the chunk being filled, the one started included: they are taken back together.
    std::size_t filling() const { return filling_.size(); }
    // Every row added is taken back; the splicer may then be used again.
    std::expected<void, DbError> flush();

private:
    static constexpr std::size_t CHUNK = 256;
    // The first chunk a read hands out, with nothing out before it: the helper waits meanwhile, so it goes out
    // small, and each next one twice the size up to CHUNK, which the helper still splices sooner than the reading
    // thread fills the next (checking and splicing a body costs some times what reading its row does).
    static constexpr std::size_t FIRST_CHUNK = 32;
    // Chunks out at once: the helper goes on to the next one without waiting for the reading thread, and the
    // reading thread takes a chunk back after the helper has long finished it instead of waiting for its end.
    static constexpr std::size_t DEPTH = 2;
    // Below this, handing texts to another thread costs more than it saves.
    static constexpr std::size_t SPLIT_AT = 32;
    // The rows a side claims at a time.
    static constexpr std::size_t BLOCK = 16;

    struct Side {
        FindBody find_body;      // made on the side's own thread when it first claims rows
        DocTextBuffers buffers;  // written by this side only
    };
    // A chunk out: both sides claim its rows a block at a time from the front, so each side's cursor only
    // steps forward, from chunk to chunk too.
    struct Handed {
        std::vector<PendingText> rows;
        std::atomic<std::size_t> claimed{0};  // the rows before this are claimed
        BesideTask task;                      // last: joined before the rows it works on go
    };

    // Looks up and splices rows of `handed` until none is left to claim.
    void work(Side& side, Handed& handed);
    // Hands `filling_` out in a free slot.
    void hand_out();
    // The oldest chunk out, finished; on an error every other chunk out is dropped unfinished.
    std::expected<void, DbError> take_back_oldest();
    // Hands each back in order until one fails; `texts` is left empty.
    std::expected<void, DbError> finish_all(std::vector<PendingText>& texts);
    // Drops every chunk out and the one filling, after an error.
    void drop_all();

    SplicedForm form_;
    Finish finish_;
    MakeFindBody make_find_body_;
    std::vector<PendingText> filling_;
    Side own_;
    Side beside_side_;  // used on the helper's thread only
    std::size_t oldest_ = 0;  // the slot of the oldest chunk out
    std::size_t out_ = 0;     // chunks out
    std::size_t due_ = FIRST_CHUNK;  // the rows the chunk being filled goes out at
    std::array<Handed, DEPTH> handed_;  // last: their tasks are joined before what they work on goes
};

// Lookups in `rev_data` of the bodies of rows read in key order (descending ones where set), each with a cursor
// of its own; `rev_data` must outlive the splicer.
TextSplicer::MakeFindBody body_finder(const tlvd::ReadOnlyTable& rev_data, KeyCursorOptions order);

// Splices each text into `buffers`.
void splice_texts(std::span<PendingText> texts, DocTextBuffers& buffers, SplicedForm form);

}  // namespace dorvikdb
