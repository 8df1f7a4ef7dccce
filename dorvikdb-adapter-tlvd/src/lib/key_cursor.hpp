// Point lookups in one table made in key order: a cursor walked along with them replaces a tree search per
// lookup where the keys looked for lie close together, as they do in a listing in key order or a sorted batch.
#pragma once

#include "rev_data_key.hpp"
#include "dorvikdb/error.hpp"

#include <tlvd/db.hpp>

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace dorvikdb {

struct KeyCursorOptions {
    bool descending = false;  // the keys come in descending order
};

class KeyCursor {
public:
    KeyCursor(const tlvd::ReadOnlyTable& table, KeyCursorOptions options) : table_(table), options_(options) {}

    // Entries stepped over before a search is the cheaper way on: keys further apart than this gain nothing.
    static constexpr std::size_t MAX_STEPS = 8;

    // The value stored under `key`. A key the cursor has already passed is searched for; one further on than
    // MAX_STEPS moves the cursor there with a search.
    std::expected<std::optional<tlvd::ValueRef>, DbError> find(std::string_view key);

private:
    // Places the range at `key`: its next entry is the key's, if the table holds it.
    std::expected<void, DbError> seek(std::string_view key);
    // Whether the ascending range has gone past `key`: a skip forward could no longer reach it.
    bool gone(std::string_view key) const;
    // The range has gone past every key below `key`, and past `key` itself where `including`.
    void mark_gone(std::string_view key, bool including);

    // After a key found far on, the next few go straight to a search: keys that lie apart tend to come in runs.
    static constexpr std::size_t FAR_RUN = 16;

    const tlvd::ReadOnlyTable& table_;
    KeyCursorOptions options_;
    std::size_t searches_ahead_ = 0;
    std::optional<tlvd::TableRange> range_;
    // The entry the cursor stands on, not yet handed out, read in place: only the one found takes a hold on
    // its page, not each entry stepped over.
    std::optional<tlvd::RangeEntryView> current_;
    bool ended_ = false;
    // Every key below this (and it too, where gone_including_) is behind the ascending range.
    std::string gone_upto_;
    bool gone_including_ = false;
};

// A read of documents in id order wants their bodies in the order the bodies table keeps them, so one cursor
// walked in step with the documents replaces a tree lookup per document (an id that continues with NUL sorts among
// another id's bodies: the cursor searches for those).
class BodyCursor {
public:
    BodyCursor(const tlvd::ReadOnlyTable& rev_data, KeyCursorOptions options) : cursor_(rev_data, options) {}

    // The stored bytes of the body (a RevDataRecord), if there is one.
    std::expected<std::optional<tlvd::ValueRef>, DbError> find(std::string_view id, std::string_view rev) {
        assign_rev_data_key(wanted_, id, rev);
        return cursor_.find(wanted_);
    }

private:
    KeyCursor cursor_;
    std::string wanted_;  // the key looked for, its memory kept from row to row
};

}  // namespace dorvikdb
