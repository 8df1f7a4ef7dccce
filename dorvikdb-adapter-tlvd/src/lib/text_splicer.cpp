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
        pending.key_text = std::move(spliced->key);
    }
}

}  // namespace

void splice_texts(std::span<PendingText> texts, DocTextBuffers& buffers, SplicedForm form) {
    for (PendingText& pending : texts) splice_one(pending, buffers, form);
}

TextSplicer::MakeFindBody body_finder(const tlvd::ReadOnlyTable& rev_data, bool descending) {
    return [&rev_data, descending]() -> TextSplicer::FindBody {
        auto cursor = std::make_shared<BodyCursor>(rev_data, descending);
        return [cursor](const PendingText& pending) { return cursor->find(pending.id, pending.revision()); };
    };
}

TextSplicer::TextSplicer(SplicedForm form, Finish finish, MakeFindBody make_find_body)
    : form_(form), finish_(std::move(finish)), make_find_body_(std::move(make_find_body)) {}

void TextSplicer::work(Side& side, bool from_front) {
    for (;;) {
        std::size_t first = 0;
        std::size_t last = 0;
        {
            std::lock_guard lock(claims_.m);
            if (claims_.front >= claims_.back) return;
            const std::size_t count = std::min(BLOCK, claims_.back - claims_.front);
            if (from_front) {
                first = claims_.front;
                claims_.front += count;
            } else {
                claims_.back -= count;
                first = claims_.back;
            }
            last = first + count;
        }
        // A cursor only steps forward: blocks taken from the end, each behind the one before, start one of
        // their own.
        if (!from_front && make_find_body_) side.find_body = make_find_body_();
        for (std::size_t i = first; i < last; ++i) {
            PendingText& pending = beside_[i];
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
    {
        std::lock_guard lock(claims_.m);
        claims_.front = 0;
        claims_.back = beside_.size();
    }
    // Too few rows to be worth waking the helper for: this side takes them all when it takes them back.
    if (beside_.size() < SPLIT_AT) return;
    // The rows the reading side took last lie between the helper's and these: a fresh cursor seeks once.
    if (make_find_body_) beside_side_.find_body = make_find_body_();
    task_ = BesideTask([this] { work(beside_side_, true); });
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

std::expected<void, DbError> TextSplicer::take_back() {
    // What the helper has not reached yet is taken from the end meanwhile, so neither side waits for the other.
    work(own_, false);
    task_.join();
    return finish_all(beside_);
}

std::expected<void, DbError> TextSplicer::hand_over_filling() {
    auto taken = take_back();
    if (!taken) {
        filling_.clear();
        return taken;
    }
    beside_.swap(filling_);
    hand_out();
    return {};
}

std::expected<void, DbError> TextSplicer::add(PendingText pending) {
    filling_.push_back(std::move(pending));
    if (filling_.size() < CHUNK) return {};
    return hand_over_filling();
}

std::expected<void, DbError> TextSplicer::flush() {
    if (auto handed = hand_over_filling(); !handed) return handed;
    return take_back();
}

}  // namespace dorvikdb
