// The document texts of a long read spliced beside the read: the read walks its tables on while the texts of
// the rows before are checked and spliced on a second thread. Rows come back in their own order, each with its
// text or (where none could be spliced) for the caller to build, so an error is the one the rows' order meets
// first, as when each row was spliced in its turn.
#pragma once

#include "beside.hpp"
#include "readers.hpp"

#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <cstddef>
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
    std::string own_rev;
    std::optional<tlvd::ValueRef> body;  // the stored body record; none where none is stored
    bool find_body = false;               // `body` is to be looked up by the splicer first
    bool deleted = false;
    std::optional<DocText> text;     // once spliced; none where the splice could not show the text
    std::optional<DocText> key_text;  // a listing row's key, where `text` is the whole row
    std::optional<DbError> error;    // the body's lookup failed
    std::optional<tlvd::ValueRef> id_bytes;  // where `id` lies, if the caller keeps it nowhere else

    std::string_view revision() const { return rev.empty() ? std::string_view(own_rev) : rev; }
};

// What is spliced: the document's text, or the listing's whole row around it (see DocTextBuffers).
enum class SplicedForm { document, listing_row };

class TextSplicer {
public:
    // `finish` takes each row back, in the order added; its error stops the rows after it.
    using Finish = std::function<std::expected<void, DbError>(PendingText&)>;
    // Looks a body up for a row that asks for it; called on one thread at a time, in the rows' order.
    using FindBody = std::function<std::expected<std::optional<tlvd::ValueRef>, DbError>(const PendingText&)>;
    TextSplicer(SplicedForm form, Finish finish, FindBody find_body = nullptr)
        : form_(form), finish_(std::move(finish)), find_body_(std::move(find_body)) {}
    TextSplicer(const TextSplicer&) = delete;
    TextSplicer& operator=(const TextSplicer&) = delete;

    // Rows are handed over a chunk at a time; the chunk before is taken back first.
    std::expected<void, DbError> add(PendingText pending);
    // Every row added is taken back; the splicer may then be used again.
    std::expected<void, DbError> flush();

private:
    static constexpr std::size_t CHUNK = 256;
    // Below this, handing texts to another thread costs more than it saves.
    static constexpr std::size_t SPLIT_AT = 32;

    std::expected<void, DbError> take_back();
    // Hands each back in order until one fails; `texts` is left empty.
    std::expected<void, DbError> finish_all(std::vector<PendingText>& texts);

    // The bodies the rows ask for, until one lookup fails.
    void find_bodies(std::span<PendingText> texts);

    SplicedForm form_;
    Finish finish_;
    FindBody find_body_;
    std::vector<PendingText> filling_;
    std::vector<PendingText> beside_;  // spliced by `task_`
    DocTextBuffers beside_buffers_;    // used by `task_` only while it runs
    DocTextBuffers own_buffers_;
    BesideTask task_;
};

// Splices each text into `buffers`.
void splice_texts(std::span<PendingText> texts, DocTextBuffers& buffers, SplicedForm form);

}  // namespace dorvikdb
