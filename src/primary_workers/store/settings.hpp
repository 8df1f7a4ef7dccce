// Settings documents by key: read 100 at a time with a keyset cursor on `_id`; when several carry the key, the
// newest counts (by its times, then by `_id`).
#pragma once

#include "primary_workers/mod.hpp"
#include "primary_workers/store/check_event_cache.hpp"

#include <boost/json/value.hpp>

#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace tezgaro::primary_workers::store {

inline constexpr uint64_t SETTINGS_PAGE_SIZE = 100;

// The newest settings document whose "key" is `key`; none when there is none. The hub calls it with its own
// database handle.
StoreResult<std::optional<boost::json::value>> latest_settings_doc(const dorvikdb::Database& database, std::string key);
// The member "value" of that document; none when the newest one is no object or has no "value".
StoreResult<std::optional<boost::json::value>> settings_value(const WorkerContext& context, std::string key);

// The largest of "updatedAt" and "createdAt" (RFC 3339, in ms) and "timestamp" (a number), at least 0; a
// missing or unusable member counts 0.
int64_t doc_time_ms(const boost::json::value& doc);
// By doc_time_ms, then by the bytes of `_id` (missing or not text: the empty text).
std::strong_ordering compare_by_time_then_id(const boost::json::value& a, const boost::json::value& b);
// The newest of `docs`; on a complete tie the later one.
std::optional<boost::json::value> latest_doc(std::vector<boost::json::value> docs);

}  // namespace tezgaro::primary_workers::store
