#include "key_cursor.hpp"

#include "readers.hpp"
#include "tables.hpp"

#include <common/try.hpp>

#include <utility>

namespace dorvikdb {

bool KeyCursor::gone(std::string_view key) const {
    const int order = key.compare(gone_upto_);
    return order < 0 || (order == 0 && gone_including_);
}

std::expected<void, DbError> KeyCursor::seek(std::string_view key) {
    // Ascending, the range walks on from where it stands while the key still lies ahead of it: only the pages
    // the key lies beyond are searched again, not the tree from its root.
    if (range_ && !options_.descending && !ended_ && !gone(key)) {
        if (current_ && as_text(current_->key).compare(key) >= 0) return {};
        current_.reset();
        TRY(stored(range_->skip_to(tlvd::Key(key))));
        return {};
    }
    const auto from = tlvd::Bound::included(tlvd::Key(key));
    TRY_ASSIGN(opened,
               stored(options_.descending ? table_.range(tlvd::Bound::unbounded(), from)
                                          : table_.range(from, tlvd::Bound::unbounded())));
    range_.emplace(std::move(opened));
    current_.reset();
    ended_ = false;
    gone_upto_.assign(key);
    gone_including_ = false;
    return {};
}

std::expected<std::optional<tlvd::ValueRef>, DbError> KeyCursor::find(std::string_view key) {
    bool sought = false;
    if (!range_ || searches_ahead_ > 0) {
        if (searches_ahead_ > 0) --searches_ahead_;
        TRY(seek(key));
        sought = true;
    }
    for (std::size_t steps = 0;; ++steps) {
        if (!current_ && !ended_) {
            if (steps == MAX_STEPS && !sought) {
                TRY(seek(key));
                sought = true;
                searches_ahead_ = FAR_RUN;
            }
            TRY_ASSIGN(item,
                       stored(options_.descending ? range_->next_back_in_place() : range_->next_in_place()));
            if (item) {
                current_.emplace(std::move(*item));
            } else {
                ended_ = true;
            }
        }
        if (!current_) break;
        const int order = as_text(current_->key).compare(key);
        if (order == 0) {
            std::optional<tlvd::ValueRef> found(range_->hold(*current_, current_->value));
            current_.reset();
            // The range has only gone on since it last stood at or before what is gone: nothing to compare.
            if (!options_.descending) {
                gone_upto_.assign(key);
                gone_including_ = true;
            }
            return found;
        }
        if (options_.descending ? order < 0 : order > 0) break;
        current_.reset();
    }
    // A range opened at the key starts with it, so the table does not hold it.
    if (sought) {
        mark_gone(key, false);
        return std::optional<tlvd::ValueRef>();
    }
    // Walked up to the key without passing it: what lay before it is gone from the range.
    if (current_ || ended_) mark_gone(key, false);
    return stored(table_.get(tlvd::Key(key)));
}

void KeyCursor::mark_gone(std::string_view key, bool including) {
    if (options_.descending || gone(key)) return;
    gone_upto_.assign(key);
    gone_including_ = including;
}

}  // namespace dorvikdb
