// Browsing and host lookup on the responder's runtime: questions on a doubling schedule, answers through the
// record cache, events to the callers' queues.
#include "mdns/browser.hpp"

#include "mdns/responder.hpp"
#include "mdns/responder_core_private.hpp"

#include <boost/asio/post.hpp>

#include <algorithm>
#include <utility>

namespace tezgaro::mdns {

namespace asio = boost::asio;

namespace {

uint16_t type_code(wire::RecordType t) { return static_cast<uint16_t>(t); }

// Gives the core only while it accepts work. That can change as soon as the lock is released, so
// start_browse and start_lookup check closed_ as well when they run.
std::shared_ptr<detail::ResponderCore> accepting(const std::shared_ptr<detail::ResponderCore>& core) {
    std::lock_guard lk(core->names_mutex);
    return core->accepting ? core : nullptr;
}

}  // namespace

std::optional<std::string> ResolvedService::txt_value(std::string_view key) const { return mdns::txt_value(txt, key); }

// Runs on the caller's thread and only checks the name, takes an id and posts the start to the
// strand. The search state is touched there alone; the shared queue carries the events back. The
// Browser may thus be returned before the search has begun.
std::expected<Browser, MdnsError> Responder::browse(std::string_view service_type) {
    auto type = checked_local_name("servis türü", service_type);
    if (!type) return std::unexpected(type.error());
    if (!accepting(core_)) return std::unexpected(MdnsError{"mDNS yanıtlayıcısı kapatıldı"});
    auto queue = std::make_shared<EventQueue<BrowseEvent>>();
    const uint64_t id = core_->next_search_id++;
    asio::post(core_->strand, [core = core_, id, type = std::move(*type), queue]() mutable {
        core->start_browse(id, std::move(type), std::move(queue));
    });
    // Held weakly, so that a Browser someone keeps does not keep the core alive; once the core is
    // gone there is nothing to stop. The start was posted before the Browser existed, so the
    // strand runs it ahead of the stop.
    std::weak_ptr<detail::ResponderCore> weak = core_;
    return Browser(queue, [weak, id] {
        if (auto core = weak.lock()) asio::post(core->strand, [core, id] { core->stop_browse(id); });
    });
}

std::expected<HostLookup, MdnsError> Responder::resolve_hostname(std::string_view host,
                                                                 std::chrono::milliseconds timeout) {
    auto name = checked_local_name("sunucu adı", host);
    if (!name) return std::unexpected(name.error());
    if (!accepting(core_)) return std::unexpected(MdnsError{"mDNS yanıtlayıcısı kapatıldı"});
    auto queue = std::make_shared<EventQueue<HostEvent>>();
    const uint64_t id = core_->next_search_id++;
    // Fixed before the post, so time spent queued on the strand counts towards the timeout.
    const auto deadline = detail::Clock::now() + timeout;
    asio::post(core_->strand, [core = core_, id, name = std::move(*name), deadline, queue]() mutable {
        core->start_lookup(id, std::move(name), deadline, std::move(queue));
    });
    std::weak_ptr<detail::ResponderCore> weak = core_;
    return HostLookup(queue, [weak, id] {
        if (auto core = weak.lock()) asio::post(core->strand, [core, id] { core->stop_lookup(id); });
    });
}

namespace detail {

void ResponderCore::start_browse(uint64_t id, Name type, std::shared_ptr<EventQueue<BrowseEvent>> queue) {
    // On a closed core the queue is closed without an event, neither started nor stopped.
    if (closed_) return queue->close();
    // Pushed before the cache is looked at, so it is ahead of every result, and before `type` is
    // moved from below.
    queue->push(SearchStarted{type.text()});
    auto& browse = browses_[id];
    browse.type = std::move(type);
    browse.queue = std::move(queue);
    // What the cache already holds (another search of this responder heard it) counts at once.
    update_browse(browse, cache_.find(browse.type, type_code(wire::RecordType::ptr), Clock::now()), {});
    browse_tick(id);
}

void ResponderCore::stop_browse(uint64_t id) {
    const auto it = browses_.find(id);
    // An unknown id is ignored, so a stop that comes after end_searches does nothing.
    if (it == browses_.end()) return;
    it->second.queue->push(SearchStopped{it->second.type.text()});
    it->second.queue->close();
    browses_.erase(it);
}

// Asks, gives each instance another try and arms a timer for the next round. The timer carries the
// id, not a reference: once the search is erased, the next tick finds nothing and the chain ends.
void ResponderCore::browse_tick(uint64_t id) {
    const auto it = browses_.find(id);
    if (it == browses_.end()) return;
    auto& browse = it->second;
    send_query({Question{browse.type, type_code(wire::RecordType::ptr), first_question(browse.questioned)}});
    for (auto& [key, instance] : browse.instances) try_resolve(browse, instance);
    // Armed before the interval grows, so the first gap is the initial interval.
    at(Clock::now() + browse.interval, [this, id] { browse_tick(id); });
    browse.interval = next_interval(browse.interval);
}

void ResponderCore::update_browse(BrowseState& browse, const std::vector<Record>& heard,
                                  const std::vector<Record>& gone) {
    // These events enter the queue before the resolving below, so what changed about an instance
    // is reported ahead of its resolved data.
    for (auto& event : browse_changes(browse, heard, gone)) browse.queue->push(std::move(event));
    for (auto& [key, instance] : browse.instances) try_resolve(browse, instance);
}

// Lets resolve_step judge the instance by what the cache holds now. It can ask for records, report
// a result, or do neither, so the two are tested separately.
void ResponderCore::try_resolve(BrowseState& browse, BrowseInstance& instance) {
    auto step = resolve_step(browse, instance, cache_, Clock::now());
    if (!step.ask.empty()) send_query(step.ask);
    if (step.report) browse.queue->push(std::move(*step.report));
}

void ResponderCore::start_lookup(uint64_t id, Name host, Clock::time_point deadline,
                                 std::shared_ptr<EventQueue<HostEvent>> queue) {
    if (closed_) return queue->close();
    auto& lookup = lookups_[id];
    lookup.host = std::move(host);
    lookup.queue = std::move(queue);
    lookup.deadline = deadline;
    // Reports addresses already cached before the first question goes out. With a deadline that
    // has passed, lookup_tick asks nothing, but these are still reported.
    update_lookup(lookup);
    lookup_tick(id);
    at(deadline, [this, id] { stop_lookup(id); });
}

void ResponderCore::stop_lookup(uint64_t id) {
    const auto it = lookups_.find(id);
    // Both the deadline timer and the caller can stop a lookup; whichever comes second finds no
    // entry, so SearchStopped is pushed once.
    if (it == lookups_.end()) return;
    it->second.queue->push(SearchStopped{it->second.host.text()});
    it->second.queue->close();
    lookups_.erase(it);
}

void ResponderCore::lookup_tick(uint64_t id) {
    const auto it = lookups_.find(id);
    // Keeps a tick that runs at or after the deadline, but before the stop, from asking once more.
    if (it == lookups_.end() || Clock::now() >= it->second.deadline) return;
    auto& lookup = it->second;
    send_query({Question{lookup.host, type_code(wire::RecordType::a), first_question(lookup.questioned)}});
    at(Clock::now() + lookup.interval, [this, id] { lookup_tick(id); });
    lookup.interval = next_interval(lookup.interval);
}

void ResponderCore::update_lookup(LookupState& lookup) {
    if (auto grown = lookup_growth(lookup, cache_, Clock::now())) lookup.queue->push(std::move(*grown));
}

// Enters both sections into the cache before any search is updated. A service's SRV record and the
// A records it needs may stand anywhere in the message, and this way try_resolve sees them
// together.
void ResponderCore::handle_response(const Message& response) {
    const auto now = Clock::now();
    std::vector<Record> heard, gone;
    for (const auto* section : {&response.answers, &response.additionals}) {
        for (const auto& r : *section) {
            switch (cache_.insert(r, now)) {
                case RecordCache::Change::added:
                // A refreshed record is passed on like a new one; browse_changes decides which
                // events come of it.
                case RecordCache::Change::refreshed:
                    heard.push_back(r);
                    break;
                case RecordCache::Change::removed:
                    gone.push_back(r);
                    break;
                case RecordCache::Change::ignored:
                    break;
            }
        }
    }
    for (auto& [id, browse] : browses_) update_browse(browse, heard, gone);
    for (auto& [id, lookup] : lookups_) update_lookup(lookup);
    schedule_expiry();
}

void ResponderCore::expire_cache() {
    const auto gone = cache_.expire(Clock::now());
    if (!gone.empty()) {
        // Only browses are told of records that ran out; lookups are not updated here.
        for (auto& [id, browse] : browses_) update_browse(browse, {}, gone);
    }
    schedule_expiry();
}

void ResponderCore::schedule_expiry() {
    const auto next = cache_.next_expiry();
    // A timer due no later than the next expiry is enough, since expire_cache comes back here for
    // the rest. Armed for second 10, an expiry at 20 arms nothing, while one at 5 arms a further
    // timer.
    if (!next || (expiry_armed_for_ && *expiry_armed_for_ <= *next)) return;
    expiry_armed_for_ = *next;
    at(*next, [this] {
        // Must be cleared before expire_cache, which calls schedule_expiry: with the old time
        // still set, each later expiry would seem covered and no timer would be armed again.
        expiry_armed_for_.reset();
        expire_cache();
    });
}

void ResponderCore::end_searches() {
    for (auto& [id, browse] : browses_) {
        browse.queue->push(SearchStopped{browse.type.text()});
        browse.queue->close();
    }
    for (auto& [id, lookup] : lookups_) {
        lookup.queue->push(SearchStopped{lookup.host.text()});
        lookup.queue->close();
    }
    // Timers still waiting look their id up in these maps, so emptying them ends the ticks and the
    // deadline stops as well.
    browses_.clear();
    lookups_.clear();
}

}  // namespace detail

}  // namespace tezgaro::mdns
