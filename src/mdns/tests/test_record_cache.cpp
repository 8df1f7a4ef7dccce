/*
 * Drives RecordCache through insert, find, expire and next_expiry with times passed in by hand, so
 * lifetimes of minutes are checked without waiting. The helpers build A records, which replace by
 * default, and PTR records, which pile up under one shared name. Each test starts with a fresh
 * cache.
 */
#include "mdns/record_cache_private.hpp"

#include <gtest/gtest.h>

namespace tezgaro::mdns {
namespace {

using namespace std::chrono_literals;
const auto T0 = std::chrono::steady_clock::time_point{} + 1000h;

Record a_record(const char* host, uint8_t last, uint32_t ttl, bool flush = true) {
    return Record{Name::from_dotted(host),  static_cast<uint16_t>(wire::RecordType::a), wire::CLASS_IN, flush, ttl,
                  AData{{198, 18, 0, last}}};
}

// The records share one name and differ in their target label alone. Cache flush is off, so a new
// target joins the others and does not replace them.
Record ptr_record(const char* target, uint32_t ttl) {
    return Record{Name::from_dotted("_x._tcp.local."),
                  static_cast<uint16_t>(wire::RecordType::ptr),
                  wire::CLASS_IN,
                  false,
                  ttl,
                  PtrData{Name{{target, "_x", "_tcp", "local"}}}};
}

TEST(RecordCache, RecordsLiveForTheirLifetimeAndNamesIgnoreCase) {
    RecordCache cache;
    EXPECT_EQ(cache.insert(a_record("Kasa.local.", 1, 120), T0), RecordCache::Change::added);
    EXPECT_EQ(cache.find(Name::from_dotted("KASA.local."), 1, T0 + 119s).size(), 1u);
    // The lifetime ends exactly at 120 s: the record is found at 119 s and hidden at 120 s. It
    // stays stored until expire() takes it out, which is why next_expiry() still reports it.
    EXPECT_TRUE(cache.find(Name::from_dotted("kasa.local."), 1, T0 + 120s).empty());
    EXPECT_EQ(cache.next_expiry(), T0 + 120s);
    EXPECT_EQ(cache.expire(T0 + 120s).size(), 1u);
    EXPECT_EQ(cache.size(), 0u);
}

TEST(RecordCache, AGoodbyeRemovesAtOnceAndAnUnknownGoodbyeChangesNothing) {
    RecordCache cache;
    cache.insert(ptr_record("A", 4500), T0);
    cache.insert(ptr_record("B", 4500), T0);
    // A lifetime of 0 is a goodbye. C was never held, so nothing changes and no entry is made for
    // it.
    EXPECT_EQ(cache.insert(ptr_record("C", 0), T0 + 1s), RecordCache::Change::ignored);
    EXPECT_EQ(cache.insert(ptr_record("A", 0), T0 + 1s), RecordCache::Change::removed);
    const auto left = cache.find(Name::from_dotted("_x._tcp.local."), 12, T0 + 1s);
    ASSERT_EQ(left.size(), 1u);
    EXPECT_EQ(std::get<PtrData>(left[0].data).target.labels[0], "B");
}

TEST(RecordCache, CacheFlushReplacesOlderRecordsButKeepsTheSameBurst) {
    RecordCache cache;
    cache.insert(a_record("h.local.", 1, 120), T0);
    cache.insert(a_record("h.local.", 2, 120), T0 + 500ms);  // same announcement: both stay
    EXPECT_EQ(cache.find(Name::from_dotted("h.local."), 1, T0 + 600ms).size(), 2u);
    // Both held records would live until about T0 + 120 s, so their absence here comes from the
    // flush, not from expiry. They are 5 s and 4.5 s old by now.
    cache.insert(a_record("h.local.", 3, 120), T0 + 5s);  // a new address replaces both
    const auto now = cache.find(Name::from_dotted("h.local."), 1, T0 + 5s);
    ASSERT_EQ(now.size(), 1u);
    EXPECT_EQ(std::get<AData>(now[0].data).address[3], 3);
    EXPECT_EQ(cache.size(), 1u);
}

TEST(RecordCache, AFloodStopsAtTheLimitInsteadOfGrowing) {
    RecordCache cache;
    for (size_t i = 0; i < MAX_CACHED_RECORDS + 10; ++i) {
        // The numbered labels make the records distinct, so none merely refreshes an earlier one.
        cache.insert(ptr_record(("i" + std::to_string(i)).c_str(), 4500), T0);
    }
    EXPECT_EQ(cache.size(), MAX_CACHED_RECORDS);
}

}  // namespace
}  // namespace tezgaro::mdns
