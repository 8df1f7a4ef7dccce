// What a browse or a host lookup does with what the record cache holds, decided without the transport: the
// question schedule, the instances found and removed, the questions still to ask, and what to report.
#pragma once

#include "mdns/browser.hpp"
#include "mdns/message.hpp"
#include "mdns/record_cache_private.hpp"

#include <boost/asio/ip/address_v4.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace tezgaro::mdns::detail {

using Clock = std::chrono::steady_clock;

inline constexpr auto MAX_QUESTION_INTERVAL = std::chrono::seconds(60);
inline constexpr auto MISSING_RECORDS_RETRY = std::chrono::seconds(1);

// The wait before the next question: doubled, up to a minute.
std::chrono::seconds next_interval(std::chrono::seconds interval);

// A search's first question asks for unicast replies (QU): a responder that multicast the answer within the
// last second may not multicast it again yet, but may answer one asker at once, so scans run back to back
// still hear it in their first second. Later questions are plain multicast ones. Marks the question asked.
bool first_question(bool& questioned);

struct BrowseInstance {
    Name full;
    std::optional<ResolvedService> last;  // what was reported resolved, to report changes only
    Clock::time_point asked{};            // when the missing records were last asked for
    bool questioned = false;
};

struct BrowseSearch {
    Name type;
    std::chrono::seconds interval{1};
    bool questioned = false;                          // the first question asks for unicast replies
    std::map<std::string, BrowseInstance> instances;  // by lower-case full name
};

struct LookupSearch {
    Name host;
    Clock::time_point deadline;
    std::chrono::seconds interval{1};
    bool questioned = false;
    std::set<boost::asio::ip::address_v4> reported;
};

// The instances of the browsed type that records gone and heard remove and add, as events in that order.
std::vector<BrowseEvent> browse_changes(BrowseSearch& browse, const std::vector<Record>& heard,
                                        const std::vector<Record>& gone);

// One step of resolving an instance: the questions for what the cache lacks (asked at most once a second; the
// first ones ask for unicast replies), or the resolved service when it differs from what was last reported.
struct ResolveStep {
    std::vector<Question> ask;
    std::optional<ResolvedService> report;
};
ResolveStep resolve_step(const BrowseSearch& browse, BrowseInstance& instance, const RecordCache& cache,
                         Clock::time_point now);

// The host's addresses, once the cache holds one that was not reported yet.
std::optional<HostAddresses> lookup_growth(LookupSearch& lookup, const RecordCache& cache, Clock::time_point now);

std::string lower_name(const Name& name);

}  // namespace tezgaro::mdns::detail
