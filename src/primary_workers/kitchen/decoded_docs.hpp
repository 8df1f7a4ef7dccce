// The records of a cached prefix's snapshot, decoded once per document: a cycle decodes only the documents the
// store's cache took in since the previous cycle, not the whole day's tickets and events again.
#pragma once

#include "primary_workers/store/check_event_cache.hpp"

#include <boost/json/value.hpp>

#include <cstddef>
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
        const std::span<const boost::json::value* const> before =
            held_ ? held_->docs() : std::span<const boost::json::value* const>();
        only_added_ = !held_ || snapshot->extends(*held_);
        // Without the order kept, a previous document is found by its address wherever it now stands.
        std::unordered_map<const boost::json::value*, size_t> index_of;
        if (!only_added_) {
            index_of.reserve(before.size());
            for (size_t i = 0; i < before.size(); ++i) index_of.emplace(before[i], record_of_[i]);
        }
        std::vector<size_t> record_of;
        record_of.reserve(snapshot->size());
        std::vector<T> records;
        records.reserve(snapshot->size());
        added_.clear();
        size_t kept = 0;
        for (const boost::json::value* doc : snapshot->docs()) {
            std::optional<size_t> seen;
            if (only_added_) {
                if (kept < before.size() && doc == before[kept]) seen = record_of_[kept++];
            } else if (const auto found = index_of.find(doc); found != index_of.end()) {
                seen = found->second;
            }
            std::optional<T> record;
            if (!seen) {
                record = decode_(*doc);
                if (record) added_.push_back(records.size());
            } else if (*seen != UNREADABLE) {
                record = std::move(records_[*seen]);
            }
            record_of.push_back(record ? records.size() : UNREADABLE);
            if (record) records.push_back(std::move(*record));
        }
        // The new snapshot holds every document kept by address, so no address can stand for a later document.
        held_ = std::move(snapshot);
        record_of_ = std::move(record_of);
        records_ = std::move(records);
        return records_;
    }

    // Whether the last refresh kept every record of the one before (and added only those of `added`).
    bool only_added() const { return only_added_; }
    // The positions in the last refresh's records of those decoded by it.
    std::span<const size_t> added() const { return added_; }

private:
    static constexpr size_t UNREADABLE = std::numeric_limits<size_t>::max();

    Decode decode_;
    CheckEventsSnapshot held_;
    std::vector<size_t> record_of_;  // for each document of held_: its place in records_, or UNREADABLE
    std::vector<T> records_;
    std::vector<size_t> added_;
    bool only_added_ = true;
};

}  // namespace tezgaro::primary_workers::kitchen
