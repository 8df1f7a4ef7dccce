/*
 * Derives the current business day state from events, a set of closed days and cached opening and
 * closing times. The inputs become a list of transitions, with cached times filling in for
 * openings or closings that no event supplies; the list is sorted and folded one by one into a
 * single state. A further step can move a day that is still open on to the latest opening.
 * Separately, documents to be written are split into ordered groups around day closings.
 */
#include "pos_guard/state.hpp"

#include "pos_guard/classify.hpp"

#include <boost/json/object.hpp>

#include <map>

namespace pos_guard {
namespace {

std::optional<int64_t> lookup(const std::map<std::string, int64_t>& times, std::string_view day) {
    const auto it = times.find(std::string(day));
    if (it == times.end()) return std::nullopt;
    return it->second;
}

// Makes empty text count as absent, which lets close() fall back to the cached closing time.
std::optional<std::string> nonempty(std::string_view text) {
    if (text.empty()) return std::nullopt;
    return std::string(text);
}

// The transitions of one derivation; texts point into the events, the closed-day set and `targets`.
struct Transitions {
    std::vector<DayTransition> items;
    DaySet ahead;  // days whose opening is still to come in the order
};

Transitions build_transitions(const std::vector<EventPair>& events, const DaySet& closed_days,
                              const DayRanges& ranges) {
    // Both sets must be complete before the second loop, which asks whether a day has a closing
    // event wherever that event sits in the list.
    DaySet opening_ids;
    DaySet targets;
    std::vector<const EventPair*> usable;
    for (const auto& event : events) {
        if (schema_above(event.second, 2)) continue;
        usable.push_back(&event);
        const std::string_view type = event_type(event.second);
        if (type == BUSINESS_DAY_OPENED) opening_ids.insert(event.first);
        if (type == BUSINESS_DAY_CLOSED) {
            if (auto day = closed_day_target(event.second)) targets.insert(std::move(*day));
        }
    }
    Transitions out;
    DaySet cache_closed_added;
    const auto add_cache_closed = [&](const std::string& day, int64_t t) {
        // Two events with the same id would otherwise add the cached closing twice.
        if (cache_closed_added.insert(day).second) {
            out.items.push_back({TransitionKind::CacheClosed, day, t, {}, {}, std::nullopt});
        }
    };
    for (const EventPair* event : usable) {
        const auto& doc = event->second;
        const std::string_view type = event_type(doc);
        const auto occurred = string_member(doc, "occurredAt");
        const std::string_view text = occurred.value_or("");
        const std::optional<int64_t> time = occurred ? parse_rfc3339_ms(*occurred) : std::nullopt;
        const std::string_view terminal = string_member(doc, "terminalId").value_or("");
        if (type == BUSINESS_DAY_OPENED) {
            const std::string& day = event->first;
            // The day is known to be closed but no event closes it, so its closing comes from the
            // cached time. Without that time the opening is left out as well, since nothing in the
            // list would end the day.
            if (closed_days.contains(day) && !targets.contains(day)) {
                const auto closing = lookup(ranges.closed, day);
                if (!closing) continue;
                add_cache_closed(*closed_days.find(day), *closing);
            }
            out.items.push_back({TransitionKind::EventOpened, day, time, text, terminal, std::nullopt});
            out.ahead.insert(day);
        } else if (type == BUSINESS_DAY_CLOSED) {
            auto target = closed_day_target(doc);
            // A closing that names no day cannot be applied to one.
            if (!target) continue;
            out.items.push_back({TransitionKind::EventClosed, event->first, time, text, terminal, std::move(target)});
        }
    }
    for (const std::string& day : closed_days) {
        // Days with an opening event were handled above; this loop only supplies openings that no
        // event gives.
        if (opening_ids.contains(day)) continue;
        const auto opening = lookup(ranges.opened, day);
        if (!opening) continue;
        // A closing event already ends this day, so only the opening is added. Otherwise, opening
        // and closing are added together, and only if both times are known.
        if (targets.contains(day)) {
            out.items.push_back({TransitionKind::CacheOpened, day, *opening, {}, {}, std::nullopt});
            out.ahead.insert(day);
        } else if (const auto closing = lookup(ranges.closed, day)) {
            out.items.push_back({TransitionKind::CacheOpened, day, *opening, {}, {}, std::nullopt});
            out.ahead.insert(day);
            add_cache_closed(day, *closing);
        }
    }
    return out;
}

// Keeps at most one day open while transitions are applied in sorted order. It holds references to
// the closed days and ranges, so both must outlive it. Call finish() last, because it changes the
// state while settling it.
class Fold {
public:
    Fold(const DaySet& closed_days, const DayRanges& ranges, DaySet ahead)
        : closed_days_(closed_days), ranges_(ranges), ahead_(std::move(ahead)) {}

    void apply(const DayTransition& t) {
        switch (t.kind) {
            case TransitionKind::EventOpened:
                open(t.id, t.time, nonempty(t.occurred_at));
                break;
            case TransitionKind::CacheOpened:
                // The cached kinds are always built with a time, which this dereference relies on.
                open(t.id, t.time, format_rfc3339_ms(*t.time));
                break;
            case TransitionKind::EventClosed:
                close_of(*t.target, t.time, nonempty(t.occurred_at));
                break;
            case TransitionKind::CacheClosed:
                close_of(std::string(t.id), t.time, format_rfc3339_ms(*t.time));
                break;
        }
    }

    BusinessDayState finish() {
        // No transition closed this day, yet the set says it is closed, so the set wins.
        if (state_ == STATE_OPEN && closed_days_.contains(current_)) {
            state_ = STATE_CLOSED;
            if (const auto closing = lookup(ranges_.closed, current_)) closed_at_ = format_rfc3339_ms(*closing);
            current_.clear();
        }
        BusinessDayState out;
        // Each closed day stands for an opening and a closing, so the version is at least twice
        // their number: 3 counted transitions with 4 closed days give 8.
        out.transitionVersion = std::max<uint64_t>(count_, 2 * uint64_t{closed_days_.size()});
        if (state_ == STATE_NONE && !closed_days_.empty()) state_ = STATE_CLOSED;
        // With no closing time found so far, the latest cached one among the closed days is used;
        // if there is none, closedAt stays empty.
        if (state_ == STATE_CLOSED && !closed_at_ && !closed_days_.empty()) {
            std::optional<int64_t> latest;
            for (const auto& day : closed_days_) {
                if (const auto c = lookup(ranges_.closed, day); c && (!latest || *c > *latest)) latest = c;
            }
            if (latest) closed_at_ = format_rfc3339_ms(*latest);
        }
        out.state = std::string(state_);
        if (state_ == STATE_OPEN) out.currentBusinessDayId = current_;
        out.openedAt = opened_at_;
        out.closedAt = closed_at_;
        return out;
    }

private:
    // While another day is open, an opening only records its time and leaves the state and count
    // alone. That time is used later by close_of().
    void open(std::string_view day, std::optional<int64_t> time, std::optional<std::string> opened_text) {
        const std::string id(day);
        // Must happen before closings are considered, as a day still listed here has its closings
        // held back.
        ahead_.erase(id);
        opening_times_.insert_or_assign(id, time);
        if (state_ != STATE_OPEN) {
            state_ = STATE_OPEN;
            current_ = id;
            current_opened_ = time;
            opened_at_ = std::move(opened_text);
            closed_at_.reset();
            ++count_;
        }
        // Closings that sorted before this opening are replayed now. The first one closes the day
        // and the rest then do nothing; if another day is current, all of them are discarded.
        const auto pending = pending_.extract(id);
        if (pending.empty()) return;
        for (const auto& text : pending.mapped()) {
            if (state_ == STATE_OPEN && current_ == id) close(id, text);
        }
    }

    void close_of(const std::string& day, std::optional<int64_t> time, std::optional<std::string> text) {
        if (state_ == STATE_OPEN && current_ == day) return close(day, text);
        // The closing sorted ahead of its own opening, so it waits until open() reaches that day.
        if (ahead_.contains(day)) {
            pending_[day].push_back(std::move(text));
            return;
        }
        // From here the closing belongs to a day other than the current one. It may still end the
        // current day, unless that day is in the closed set or a needed time is missing.
        if (state_ != STATE_OPEN || closed_days_.contains(current_) || !current_opened_ || !time) return;
        std::optional<int64_t> day_opened;
        if (const auto it = opening_times_.find(day); it != opening_times_.end() && it->second) {
            day_opened = it->second;
        } else {
            day_opened = lookup(ranges_.opened, day);
        }
        // With the current day opened at 100, another day opened at 200 and closed at 300 ends the
        // current one. Had that other day opened at 50, its closing would be ignored.
        if (day_opened && *time >= *day_opened && *day_opened >= *current_opened_) close(day, text);
    }

    // The closing text is kept as written; the cached time is only a fallback. The day passed in
    // may differ from the current one, and the cached time is looked up for the day passed in.
    void close(const std::string& day, const std::optional<std::string>& text) {
        if (text) {
            closed_at_ = text;
        } else if (const auto closing = lookup(ranges_.closed, day)) {
            closed_at_ = format_rfc3339_ms(*closing);
        } else {
            closed_at_.reset();
        }
        ++count_;
        state_ = STATE_CLOSED;
        current_.clear();
        current_opened_.reset();
    }

    const DaySet& closed_days_;
    const DayRanges& ranges_;
    DaySet ahead_;
    std::string_view state_ = STATE_NONE;
    std::string current_;
    std::optional<int64_t> current_opened_;
    std::optional<std::string> opened_at_;
    std::optional<std::string> closed_at_;
    uint64_t count_ = 0;
    std::map<std::string, std::optional<int64_t>, std::less<>> opening_times_;
    std::map<std::string, std::vector<std::optional<std::string>>, std::less<>> pending_;
};

boost::json::value optional_text(const std::optional<std::string>& text) {
    if (!text) return nullptr;
    return boost::json::string(*text);
}

}  // namespace

// Absent values are written as null rather than omitted, so the set of keys stays the same.
boost::json::value BusinessDayState::to_json() const {
    boost::json::object out;
    out.emplace("closedAt", optional_text(closedAt));
    out.emplace("currentBusinessDayId", optional_text(currentBusinessDayId));
    out.emplace("openedAt", optional_text(openedAt));
    out.emplace("primaryGeneration",
                primaryGeneration ? boost::json::value(*primaryGeneration) : boost::json::value(nullptr));
    out.emplace("state", state);
    out.emplace("transitionVersion", transitionVersion);
    return out;
}

BusinessDayState derive_business_day_state(const std::vector<EventPair>& events, const DaySet& closed_days,
                                           const DayRanges& ranges) {
    auto transitions = build_transitions(events, closed_days, ranges);
    // Fold relies on this order to tell which openings are still ahead. Only the ahead set is
    // moved out below, so the items stay valid for the loop.
    stable_merge_sort(transitions.items, compare_transitions);
    Fold fold(closed_days, ranges, std::move(transitions.ahead));
    for (const auto& t : transitions.items) fold.apply(t);
    return fold.finish();
}

// Moves an open day on to the latest opening event if that one is strictly later. The state comes
// back unchanged if a closing event names the open day, or if that day has no opening event with a
// readable time.
BusinessDayState settle_on_latest_opening(BusinessDayState state, const std::vector<EventPair>& events,
                                          const DaySet& closed_days, const DayRanges& ranges) {
    if (state.state != STATE_OPEN || !state.currentBusinessDayId) return state;
    // This refers into state, so it must not be used once currentBusinessDayId is reassigned
    // below.
    const std::string& open_day = *state.currentBusinessDayId;
    std::optional<int64_t> open_time;
    const EventPair* latest = nullptr;
    std::optional<int64_t> latest_time;
    for (const auto& event : events) {
        if (schema_above(event.second, 2)) continue;
        const std::string_view type = event_type(event.second);
        if (type == BUSINESS_DAY_CLOSED && closed_day_target(event.second) == open_day) return state;
        if (type != BUSINESS_DAY_OPENED) continue;
        const auto occurred = string_member(event.second, "occurredAt");
        const auto time = occurred ? parse_rfc3339_ms(*occurred) : std::nullopt;
        if (!time) continue;
        if (event.first == open_day) open_time = time;
        // The strict comparison keeps the first event met when times are equal.
        if (!latest_time || *time > *latest_time) {
            latest = &event;
            latest_time = time;
        }
    }
    if (!open_time || latest == nullptr || *latest_time <= *open_time) return state;
    const std::string& day = latest->first;
    state.openedAt = std::string(string_member(latest->second, "occurredAt").value_or(""));
    std::optional<std::string> closed_at;
    bool closed = closed_days.contains(day);
    // The first matching closing event supplies the time, even when the closed set already holds
    // the day.
    for (const auto& event : events) {
        if (event_type(event.second) != BUSINESS_DAY_CLOSED || schema_above(event.second, 2) ||
            closed_day_target(event.second) != day)
            continue;
        closed = true;
        if (const auto text = string_member(event.second, "occurredAt")) closed_at = std::string(*text);
        break;
    }
    if (closed && !closed_at) {
        if (const auto closing = lookup(ranges.closed, day)) closed_at = format_rfc3339_ms(*closing);
    }
    ++state.transitionVersion;  // the open old day's close, not held yet
    // A version of 5 becomes 6 if the latest day is still open, and 7 if it is closed too.
    if (closed) {
        ++state.transitionVersion;
        state.state = std::string(STATE_CLOSED);
        state.currentBusinessDayId.reset();
        state.closedAt = std::move(closed_at);
    } else {
        state.currentBusinessDayId = day;
        state.closedAt.reset();
    }
    return state;
}

BusinessDayState derive_held_business_day_state(const std::vector<EventPair>& events, const DaySet& closed_days,
                                                const DayRanges& ranges) {
    return settle_on_latest_opening(derive_business_day_state(events, closed_days, ranges), events, closed_days,
                                    ranges);
}

// Splits documents into groups, each entry keeping its index in the input. For sale, opening,
// sale, closing, sale the groups hold indexes 1, then 0 and 2, then 3, then 4.
std::vector<WriteGroup> collect_day_transitions(std::vector<boost::json::value> docs) {
    std::vector<WriteGroup> groups;
    WriteGroup day_events;
    WriteGroup others;
    const auto flush = [&] {
        // Day events go out first, one per group, ahead of the other documents collected since the
        // last closing.
        for (auto& entry : day_events) groups.push_back(WriteGroup{std::move(entry)});
        if (!others.empty()) groups.push_back(std::move(others));
        // Clearing also returns the moved-from group to a known empty state before it is filled
        // again.
        day_events.clear();
        others.clear();
    };
    for (size_t i = 0; i < docs.size(); ++i) {
        const std::string_view type = event_type(docs[i]);
        if (type == BUSINESS_DAY_CLOSED) {
            // A closing is a barrier: everything before it in the input must be grouped first, and
            // nothing after it may move ahead.
            flush();
            groups.push_back(WriteGroup{{i, std::move(docs[i])}});
        } else if (type == BUSINESS_DAY_OPENED || is_business_day_event(docs[i])) {
            day_events.emplace_back(i, std::move(docs[i]));
        } else {
            others.emplace_back(i, std::move(docs[i]));
        }
    }
    // Documents after the last closing would be lost without this call.
    flush();
    return groups;
}

}  // namespace pos_guard
