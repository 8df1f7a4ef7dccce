#include "text_splicer.hpp"

namespace dorvikdb {

void splice_texts(std::span<PendingText> texts, DocTextBuffers& buffers, SplicedForm form) {
    for (PendingText& pending : texts) {
        if (!pending.body) continue;
        const std::string_view bytes = as_text(pending.body->value_bytes());
        if (form == SplicedForm::document) {
            pending.text = buffers.splice(pending.id, pending.revision(), bytes, pending.deleted);
        } else if (auto spliced = buffers.splice_listing_row(pending.id, pending.revision(), bytes)) {
            pending.text = std::move(spliced->row);
            pending.key_text = std::move(spliced->key);
        }
    }
}

void TextSplicer::find_bodies(std::span<PendingText> texts) {
    if (!find_body_) return;
    for (PendingText& pending : texts) {
        if (!pending.find_body) continue;
        auto found = find_body_(pending);
        if (!found) {
            pending.error = std::move(found.error());
            return;
        }
        pending.body = std::move(*found);
    }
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
    task_.join();
    return finish_all(beside_);
}

std::expected<void, DbError> TextSplicer::add(PendingText pending) {
    filling_.push_back(std::move(pending));
    if (filling_.size() < CHUNK) return {};
    auto taken = take_back();
    if (!taken) {
        filling_.clear();
        return taken;
    }
    beside_.swap(filling_);
    task_ = BesideTask([this] {
        find_bodies(beside_);
        splice_texts(beside_, beside_buffers_, form_);
    });
    return {};
}

std::expected<void, DbError> TextSplicer::flush() {
    auto taken = take_back();
    if (!taken) {
        filling_.clear();
        return taken;
    }
    // The last rows' bodies are looked up here, and their splicing shared out: the first half beside.
    find_bodies(filling_);
    std::span<PendingText> rest(filling_);
    if (rest.size() >= SPLIT_AT) {
        const std::size_t half = rest.size() / 2;
        const std::span<PendingText> first = rest.first(half);
        task_ = BesideTask([this, first] { splice_texts(first, beside_buffers_, form_); });
        rest = rest.subspan(half);
    }
    splice_texts(rest, own_buffers_, form_);
    task_.join();
    return finish_all(filling_);
}

}  // namespace dorvikdb
