#include "text_splicer.hpp"

#include <algorithm>
#include <memory>

namespace dorvikdb {

namespace {

void splice_one(PendingText& pending, DocTextBuffers& buffers, SplicedForm form) {
    if (!pending.body) return;
    const std::string_view bytes = as_text(pending.body->value_bytes());
    if (form == SplicedForm::document) {
        pending.text = buffers.splice(pending.id, pending.revision(), bytes, pending.deleted);
    } else if (form == SplicedForm::changes_row) {
        pending.text = buffers.splice_changes_row(pending.id, pending.revision(), bytes, pending.deleted, pending.seq);
    } else if (auto spliced = buffers.splice_listing_row(pending.id, pending.revision(), bytes)) {
        pending.text = std::move(spliced->row);
        pending.key_behind = spliced->key_size;
    }
}

}  // namespace

void splice_texts(std::span<PendingText> texts, DocTextBuffers& buffers, SplicedForm form) {
    for (PendingText& pending : texts) splice_one(pending, buffers, form);
}

TextSplicer::MakeFindBody body_finder(const tlvd::ReadOnlyTable& rev_data, KeyCursorOptions order) {
    return [&rev_data, order]() -> TextSplicer::FindBody {
        auto cursor = std::make_shared<BodyCursor>(rev_data, order);
        return [cursor](const PendingText& pending) { return cursor->find(pending.id, pending.revision()); };
    };
}

TextSplicer::TextSplicer(SplicedForm form, bool written_sorted, Finish finish, MakeFindBody make_find_body)
    : form_(form),
      finish_(std::move(finish)),
      make_find_body_(std::move(make_find_body)),
      own_{nullptr, DocTextBuffers(written_sorted)},
      beside_side_{nullptr, DocTextBuffers(written_sorted)} {}

void TextSplicer::work(Side& side, Handed& handed) {
    const std::size_t size = handed.rows.size();
    for (;;) {
        const std::size_t first = handed.claimed.fetch_add(BLOCK, std::memory_order_acq_rel);
        if (first >= size) return;
        const std::size_t last = std::min(first + BLOCK, size);
        // Made here, on the side's own thread: a side that claims nothing touches nothing.
        if (!side.find_body && make_find_body_) side.find_body = make_find_body_();
        for (std::size_t i = first; i < last; ++i) {
            PendingText& pending = handed.rows[i];
            if (pending.find_body && side.find_body) {
                auto found = side.find_body(pending);
                // The rows after it are not taken back: the reply stops at the first error in their order.
                if (!found) {
                    pending.error = std::move(found.error());
                    continue;
                }
                pending.body = std::move(*found);
            }
            splice_one(pending, side.buffers, form_);
        }
    }
}

void TextSplicer::hand_out() {
    Handed& handed = handed_[(oldest_ + out_) % DEPTH];
    ++out_;
    handed.rows.swap(filling_);
    filling_.clear();
    handed.claimed.store(0, std::memory_order_release);
    due_ = std::min(due_ * 2, CHUNK);
    // Too few rows to be worth waking the helper for: this side takes them all when it takes them back.
    if (handed.rows.size() < SPLIT_AT) return;
    handed.task = BesideTask([this, &handed] { work(beside_side_, handed); });
}

std::expected<void, DbError> TextSplicer::finish_all(std::vector<PendingText>& texts) {
    for (PendingText& pending : texts) {
        auto finished = finish_(pending);
        if (!finished) {
            texts.clear();
            return finished;
        }
    }
    texts.clear();
    return {};
}

void TextSplicer::drop_all() {
    for (; out_ > 0; --out_, oldest_ = (oldest_ + 1) % DEPTH) {
        Handed& handed = handed_[oldest_];
        // Nothing more is claimed: the helper ends with the block it is on.
        handed.claimed.store(handed.rows.size(), std::memory_order_release);
        try {
            handed.task.join();
        } catch (...) {}
        handed.rows.clear();
    }
    filling_.clear();
    due_ = FIRST_CHUNK;
}

std::expected<void, DbError> TextSplicer::take_back_oldest() {
    Handed& handed = handed_[oldest_];
    // What the helper has not reached yet is taken meanwhile, so neither side waits for the other.
    work(own_, handed);
    handed.task.join();
    oldest_ = (oldest_ + 1) % DEPTH;
    --out_;
    auto finished = finish_all(handed.rows);
    if (!finished) drop_all();
    return finished;
}

PendingText& TextSplicer::start_row() {
    // Each chunk's rows are held in one allocation: grown row by row, each vector of a read moved its rows some
    // eight times over before it held a chunk.
    if (filling_.capacity() < CHUNK) filling_.reserve(CHUNK);
    return filling_.emplace_back();
}

std::expected<void, DbError> TextSplicer::add(PendingText&& pending) {
    start_row() = std::move(pending);
    return end_row();
}

std::expected<void, DbError> TextSplicer::end_row() {
    if (filling_.size() < due_) return {};
    // With every slot out the oldest comes back first: the helper is on the one after it meanwhile.
    if (out_ == DEPTH) {
        if (auto taken = take_back_oldest(); !taken) return taken;
    }
    hand_out();
    return {};
}

std::expected<void, DbError> TextSplicer::flush() {
    if (!filling_.empty()) {
        if (out_ == DEPTH) {
            if (auto taken = take_back_oldest(); !taken) return taken;
        }
        hand_out();
    }
    while (out_ > 0) {
        if (auto taken = take_back_oldest(); !taken) return taken;
    }
    // The helper has nothing left: the next rows start small again.
    due_ = FIRST_CHUNK;
    return {};
}

}  // namespace dorvikdb
