/*
 * Decides what searches ask and report, using only the search state and the record cache, with the
 * time passed in by the caller. PTR records add or remove instances in browse_changes,
 * resolve_step then gathers SRV, TXT and address records for one instance, and lookup_growth does
 * the simpler job for a host. Each remembers what it has reported, so repeated records cause no
 * repeated events.
 */
#include "mdns/searches_private.hpp"

#include <algorithm>
#include <utility>

namespace tezgaro::mdns::detail {

namespace {

using boost::asio::ip::address_v4;

uint16_t type_code(wire::RecordType t) { return static_cast<uint16_t>(t); }

}  // namespace

// Only ASCII letters change, as DNS compares names: KASA-1.local. becomes kasa-1.local., and UTF-8
// bytes stay as they are.
std::string lower_name(const Name& name) {
    std::string text = name.text();
    for (auto& c : text) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return text;
}

// From 1 s the waits run 2, 4, 8, 16, 32 and then 60, as 64 is over the limit.
std::chrono::seconds next_interval(std::chrono::seconds interval) {
    return std::min(interval * 2, std::chrono::duration_cast<std::chrono::seconds>(MAX_QUESTION_INTERVAL));
}

bool first_question(bool& questioned) { return !std::exchange(questioned, true); }

std::vector<BrowseEvent> browse_changes(BrowseSearch& browse, const std::vector<Record>& heard,
                                        const std::vector<Record>& gone) {
    std::vector<BrowseEvent> events;
    const auto pointer_of_type = [&](const Record& r) -> const PtrData* {
        if (r.type != type_code(wire::RecordType::ptr) || !r.name.equals(browse.type)) return nullptr;
        return std::get_if<PtrData>(&r.data);
    };
    // Gone comes before heard, so an instance present in both is reported removed, then found, and
    // ends up known.
    for (const auto& r : gone) {
        const auto* ptr = pointer_of_type(r);
        if (ptr && browse.instances.erase(lower_name(ptr->target))) {
            events.emplace_back(ServiceRemoved{browse.type.text(), ptr->target.text()});
        }
    }
    for (const auto& r : heard) {
        const auto* ptr = pointer_of_type(r);
        if (!ptr) continue;
        auto [it, added] = browse.instances.try_emplace(lower_name(ptr->target));
        if (!added) continue;
        it->second.full = ptr->target;
        events.emplace_back(ServiceFound{browse.type.text(), ptr->target.text()});
    }
    return events;
}

ResolveStep resolve_step(const BrowseSearch& browse, BrowseInstance& instance, const RecordCache& cache,
                         Clock::time_point now) {
    const auto srvs = cache.find(instance.full, type_code(wire::RecordType::srv), now);
    const auto txts = cache.find(instance.full, type_code(wire::RecordType::txt), now);
    std::vector<Question> missing;
    // Read before questioned is set below, so all questions of the first round share it.
    const bool unicast = !instance.questioned;
    if (srvs.empty()) missing.push_back({instance.full, type_code(wire::RecordType::srv), unicast});
    if (txts.empty()) missing.push_back({instance.full, type_code(wire::RecordType::txt), unicast});
    std::vector<Record> addresses;
    // The address question needs the SRV target, so it has to wait until an SRV record is cached.
    if (!srvs.empty()) {
        const auto& target = std::get<SrvData>(srvs.front().data).target;
        addresses = cache.find(target, type_code(wire::RecordType::a), now);
        if (addresses.empty()) missing.push_back({target, type_code(wire::RecordType::a), unicast});
    }
    ResolveStep step;
    if (!missing.empty()) {
        // Asked at 10.0 s, a call at 10.4 s returns an empty step and one at 11.0 s asks again.
        if (now - instance.asked >= MISSING_RECORDS_RETRY) {
            instance.asked = now;
            instance.questioned = true;
            step.ask = std::move(missing);
        }
        return step;
    }
    const auto& srv = std::get<SrvData>(srvs.front().data);
    ResolvedService resolved{browse.type.text(),
                             instance.full.text(),
                             srv.target.text(),
                             srv.port,
                             {},
                             std::get<TxtData>(txts.front().data).strings};
    for (const auto& a : addresses) resolved.addresses.insert(address_v4(std::get<AData>(a.data).address));
    // A refreshed record with unchanged data ends here without a report.
    if (instance.last == resolved) return step;
    instance.last = resolved;
    step.report = std::move(resolved);
    return step;
}

std::optional<HostAddresses> lookup_growth(LookupSearch& lookup, const RecordCache& cache, Clock::time_point now) {
    bool grew = false;
    for (const auto& r : cache.find(lookup.host, type_code(wire::RecordType::a), now)) {
        // The insert must run for every record, which a short-circuiting || would prevent. With .5
        // reported and .5 and .6 cached, the result lists both.
        grew |= lookup.reported.insert(address_v4(std::get<AData>(r.data).address)).second;
    }
    if (!grew) return std::nullopt;
    return HostAddresses{lookup.host.text(), lookup.reported};
}

}  // namespace tezgaro::mdns::detail
