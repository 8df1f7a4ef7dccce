// The records of a cached prefix's snapshot, decoded once per document: a cycle decodes only the documents the
// store's cache took in since the previous cycle, not the whole day's tickets and events again.
#pragma once

#include "primary_workers/store/check_event_cache.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
#include <iterator>
#include <limits>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::kitchen {

template <class T>
class DecodedDocs {
public:
    using Decode = std::optional<T> (*)(const boost::json::value&);
    explicit DecodedDocs(Decode decode) : decode_(decode) {}

    // The documents of `snapshot` that decode, in its order; the span is valid until the next call. A document
    // the previous snapshot shared is taken as decoded then: a cached document never changes.
    std::span<const T> refresh(CheckEventsSnapshot snapshot) {
        if (snapshot == held_) {
            added_.clear();
            only_added_ = true;
            return records_;
        }
        only_added_ = !held_ || snapshot->extends(*held_);
        added_.clear();
        if (only_added_) {
            take_added(*snapshot);
        } else {
            take_moved(*snapshot);
        }
        // The new snapshot holds every document kept by address, so no address can stand for a later document.
        held_ = std::move(snapshot);
        return records_;
    }

    // Whether the last refresh kept every record of the one before (and added only those of `added`).
    bool only_added() const { return only_added_; }
    // The positions in the last refresh's records of those decoded by it.
    std::span<const size_t> added() const { return added_; }

private:
    static constexpr size_t UNREADABLE = std::numeric_limits<size_t>::max();

    // Every held document is in `snapshot`, in order: the records stay where they are and the new ones are put
    // in their places between them.
    void take_added(const CheckEventSnapshot& snapshot) {
        const std::span<const boost::json::value* const> before =
            held_ ? held_->docs() : std::span<const boost::json::value* const>();
        std::vector<size_t> record_of;
        record_of.reserve(snapshot.size());
        size_t kept = 0;
        size_t next = 0;  // the place of the next record
        for (const boost::json::value* doc : snapshot.docs()) {
            if (kept < before.size() && doc == before[kept]) {
                record_of.push_back(record_of_[kept++] == UNREADABLE ? UNREADABLE : next++);
                continue;
            }
            std::optional<T> record = decode_(*doc);
            if (!record) {
                record_of.push_back(UNREADABLE);
                continue;
            }
            records_.insert(records_.begin() + static_cast<std::ptrdiff_t>(next), std::move(*record));
            added_.push_back(next);
            record_of.push_back(next++);
        }
        record_of_ = std::move(record_of);
    }

    // Documents changed or dropped: a previous document is found by its address wherever it now stands.
    void take_moved(const CheckEventSnapshot& snapshot) {
        const auto before = held_->docs();
        std::unordered_map<const boost::json::value*, size_t> index_of;
        index_of.reserve(before.size());
        for (size_t i = 0; i < before.size(); ++i) index_of.emplace(before[i], record_of_[i]);
        std::vector<size_t> record_of;
        record_of.reserve(snapshot.size());
        std::vector<T> records;
        records.reserve(snapshot.size());
        for (const boost::json::value* doc : snapshot.docs()) {
            std::optional<T> record;
            if (const auto found = index_of.find(doc); found == index_of.end()) {
                record = decode_(*doc);
                if (record) added_.push_back(records.size());
            } else if (found->second != UNREADABLE) {
                record = std::move(records_[found->second]);
            }
            record_of.push_back(record ? records.size() : UNREADABLE);
            if (record) records.push_back(std::move(*record));
        }
        record_of_ = std::move(record_of);
        records_ = std::move(records);
    }

    Decode decode_;
    CheckEventsSnapshot held_;
    std::vector<size_t> record_of_;  // for each document of held_: its place in records_, or UNREADABLE
    std::vector<T> records_;
    std::vector<size_t> added_;
    bool only_added_ = true;
};

}  // namespace tezgaro::primary_workers::kitchen
