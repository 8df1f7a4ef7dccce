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
        if (snapshot == held_) return records_;
        std::unordered_map<const boost::json::value*, size_t> index_of;
        index_of.reserve(snapshot->size());
        std::vector<T> records;
        records.reserve(snapshot->size());
        for (const boost::json::value* doc : snapshot->docs()) {
            std::optional<T> record;
            if (const auto seen = index_of_.find(doc); seen == index_of_.end()) {
                record = decode_(*doc);
            } else if (seen->second != UNREADABLE) {
                record = std::move(records_[seen->second]);
            }
            index_of.emplace(doc, record ? records.size() : UNREADABLE);
            if (record) records.push_back(std::move(*record));
        }
        // The new snapshot holds every document kept as a key, so no key can stand for a later document.
        held_ = std::move(snapshot);
        index_of_ = std::move(index_of);
        records_ = std::move(records);
        return records_;
    }

private:
    static constexpr size_t UNREADABLE = std::numeric_limits<size_t>::max();

    Decode decode_;
    CheckEventsSnapshot held_;
    std::unordered_map<const boost::json::value*, size_t> index_of_;  // into records_, or UNREADABLE
    std::vector<T> records_;
};

}  // namespace tezgaro::primary_workers::kitchen
