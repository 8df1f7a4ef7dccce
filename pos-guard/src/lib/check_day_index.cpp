/*
 * Keeps track of which check each event belongs to and which business day each check is under, so
 * that the events of one day can be listed from memory. Documents come in through apply and
 * forget, which advance calls for a batch that follows the held sequence; close_days then drops
 * the events of closed days and leaves just the day of their checks. events_of_check_ and
 * check_of_event_ refer to each other's keys, so an event must be added to and taken off both
 * together. to_text writes the index as JSON, and from_text reads it back in one pass, refusing
 * text that breaks the index's own rules.
 */
#include "pos_guard/check_day_index.hpp"

#include "pos_guard/classify.hpp"
#include "pos_guard/closed_days.hpp"
#include "pos_guard/kept_copy.hpp"
#include "pos_guard/kept_reader.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>
#include <array>

namespace pos_guard {

// An empty optional is a key of its own in checks_of_day_: the checks whose day is not known. With
// from equal to to nothing is taken away and the check is just added, which is how list_event
// lists a check for the first time.
void CheckDayIndex::move_check(const std::string& check, const std::optional<std::string>& from,
                               const std::optional<std::string>& to) {
    if (from != to) {
        if (auto it = checks_of_day_.find(from); it != checks_of_day_.end()) {
            it->second.erase(check);
            // An emptied set goes with its key, so a day is present here while at least one check
            // is listed under it.
            if (it->second.empty()) checks_of_day_.erase(it);
        }
    }
    checks_of_day_[to].insert(check);
}

// Works out the check's day before and after the event. If the new day is let go, the day is
// recorded and the event is not; otherwise the check moves to that day with the events it already
// has, and the event is listed.
void CheckDayIndex::apply(const std::string& event_id, const boost::json::value& body) {
    const auto aggregate = nonempty_member(body, "aggregateId");
    // A rewrite that names another check (or none) takes the event off the check it was listed under.
    if (const auto was = check_of_event_.find(event_id);
        was != check_of_event_.end() && (!aggregate || *was->second != *aggregate)) {
        // Has to come before the return for a missing aggregateId, or a rewrite without one would
        // leave the event listed under its former check.
        forget(event_id);
    }
    if (!aggregate) return;
    const std::string check(*aggregate);
    const std::optional<std::string> old_day = day_of(check);
    const auto day = business_day_key(event_id, body);
    std::optional<std::string> new_day = old_day;
    // An opening decides the day, while other events just fill a gap. A check first seen through a
    // payment of day A goes under A; its ticket_opened naming B moves it to B; a later payment
    // naming C leaves it there.
    if (day && (event_type(body) == "ticket_opened" || !old_day)) {
        day_of_check_.insert_or_assign(check, day_number(*day));
        new_day = day;
    }
    if (is_let_go(new_day)) {
        // A late event of a closed day's check, or a check moved onto one: its day is all that is kept.
        if (!is_let_go(old_day)) drop_events_of(check);
        return;
    }
    // Reached when an opening moves the check from a day let go to one still held. Events of the
    // check seen before that are no longer in the index, so its list is incomplete and the check
    // is noted.
    if (is_let_go(old_day)) revived_.insert(check);
    // A check that had no events left is in no day's set; adding it back goes under its day.
    const bool listed = events_of_check_.contains(check);
    move_check(check, listed ? old_day : new_day, new_day);
    const auto events = events_of_check_.try_emplace(check).first;
    const auto held = check_of_event_.try_emplace(event_id, nullptr).first;
    // The set holds a view of the key in check_of_event_, and that entry points back at the key in
    // events_of_check_. Both maps must therefore leave their keys in place while other entries
    // come and go.
    events->second.insert(std::string_view(held->first));
    held->second = &events->first;
}

// Taking away a check's last event also takes the check off its day, but day_of_check_ keeps the
// day, so a later event that names none still goes under the right one. An unknown id changes
// nothing.
void CheckDayIndex::forget(const std::string& event_id) {
    const auto found = check_of_event_.find(event_id);
    if (found == check_of_event_.end()) return;
    const std::string check = *found->second;  // its key may go below
    const auto events = events_of_check_.find(check);
    if (events != events_of_check_.end()) events->second.erase(std::string_view(found->first));  // views the key
    check_of_event_.erase(found);
    if (events == events_of_check_.end() || !events->second.empty()) return;
    events_of_check_.erase(events);
    const std::optional<std::string> day = day_of(check);
    if (auto it = checks_of_day_.find(day); it != checks_of_day_.end()) {
        it->second.erase(check);
        if (it->second.empty()) checks_of_day_.erase(it);
    }
}

void CheckDayIndex::drop_events_of(const std::string& check) {
    const auto events = events_of_check_.find(check);
    if (events == events_of_check_.end()) return;
    for (const auto event : events->second) check_of_event_.erase(std::string(event));
    // The views in this set now point at erased keys, so the whole set goes at once and is not
    // searched again.
    events_of_check_.erase(events);
    // The sets are searched one by one because day_of_check_ cannot be relied on here: apply has
    // already recorded the new day, while the check still sits in the set of the old one.
    for (auto it = checks_of_day_.begin(); it != checks_of_day_.end(); ++it) {
        if (it->second.erase(check) == 0) continue;
        if (it->second.empty()) checks_of_day_.erase(it);
        break;
    }
}

// Expects the whole set of closed days and acts on those not let go before, so a repeated call
// with the same set does nothing.
void CheckDayIndex::close_days(const std::set<std::string, std::less<>>& closed) {
    bool let_go_one = false;
    for (const auto& day : closed) {
        if (!let_go_.insert(day).second) continue;
        let_go_one = true;
        const auto checks = checks_of_day_.find(std::optional<std::string>(day));
        if (checks == checks_of_day_.end()) continue;
        // Moved out before the loop, since drop_events_of searches checks_of_day_ and would
        // otherwise erase from the very set being walked.
        const auto held = std::move(checks->second);
        checks_of_day_.erase(checks);
        for (const auto& check : held) drop_events_of(check);
    }
    // A closed day's checks stay for good: into the packed part with them.
    if (let_go_one) day_of_check_.pack();
}

// False once a day let go is no longer closed, because its dropped events cannot be brought back
// from here. With A let go, closed days A and B still fit, while B alone does not. Both sets must
// be sorted the same way for includes.
bool CheckDayIndex::follows(const std::set<std::string, std::less<>>& closed) const {
    return std::ranges::includes(closed, let_go_);
}

// For an event known by its id and check alone. One already listed stays where it is, even if it
// is under another check.
void CheckDayIndex::hold(const std::string& event_id, const std::string& check) {
    if (check_of_event_.contains(event_id) || !holds_events_of(check)) return;
    list_event(event_id, check);
}

// The caller must have made sure that the event is not listed yet: under another check its view
// would stay behind in that check's set. The check's day is read, not changed.
void CheckDayIndex::list_event(const std::string& event_id, const std::string& check) {
    const std::optional<std::string> day = day_of(check);
    if (!events_of_check_.contains(check)) move_check(check, day, day);
    const auto events = events_of_check_.try_emplace(check).first;
    const auto held = check_of_event_.try_emplace(event_id, nullptr).first;
    events->second.insert(std::string_view(held->first));
    held->second = &events->first;
}

// A check without a known day counts as held, since nothing ties it to a closed one.
bool CheckDayIndex::holds_events_of(std::string_view check) const {
    const uint32_t* day = day_of_check_.find(check);
    return day == nullptr || !let_go_.contains(days_[*day]);
}

std::optional<std::string> CheckDayIndex::day_of(std::string_view check) const {
    const uint32_t* day = day_of_check_.find(check);
    if (day == nullptr) return std::nullopt;
    return days_[*day];
}

// Days are numbered in order of first use, from 0. day_of_check_ stores these numbers as positions
// in days_, so entries there must not be moved or removed.
uint32_t CheckDayIndex::day_number(std::string_view day) {
    if (const auto known = day_numbers_.find(day); known != day_numbers_.end()) return known->second;
    const auto number = static_cast<uint32_t>(days_.size());
    days_.emplace_back(day);
    day_numbers_.emplace(std::string(day), number);
    return number;
}

// Checks without a known day are added after the day's own, since they may belong to it; the
// caller has to sort them out. For a day let go they are all that comes back.
std::vector<std::string> CheckDayIndex::events_of_day(std::string_view day) const {
    std::vector<std::string> out;
    const auto append = [&](const std::optional<std::string>& key) {
        const auto it = checks_of_day_.find(key);
        if (it == checks_of_day_.end()) return;
        for (const auto& check : it->second) {
            const auto events = events_of_check_.find(check);
            if (events == events_of_check_.end()) continue;
            out.insert(out.end(), events->second.begin(), events->second.end());
        }
    };
    append(std::string(day));
    append(std::nullopt);
    return out;
}

std::optional<std::string> CheckDayIndex::day_of_check(const std::string& check) const { return day_of(check); }

// A batch for another database, or one that does not follow the held sequence, is refused before
// anything changes. The sequence moves on after the events are in; an entry without a body takes
// its event off.
bool CheckDayIndex::advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written,
                            const std::vector<Reread>& events) {
    if (database_id_ != current_id || !seq_follows(update_seq_, written, new_seq)) return false;
    for (const auto& [id, body] : events) {
        if (body) {
            apply(id, *body);
        } else {
            forget(id);
        }
    }
    update_seq_ = new_seq;
    return true;
}

// None while the sequence is not a number, because the stamp stores it as one.
std::optional<std::string> CheckDayIndex::to_text(size_t reserve) const {
    if (!update_seq_.is_number()) return std::nullopt;
    std::string out;
    out.reserve(reserve);
    write_kept_stamp(out, STORED_FORMAT, database_id_, std::get<uint64_t>(update_seq_.value()));
    write_kept_member(out, "letGo");
    write_kept_texts(out, let_go_);
    write_kept_member(out, "revived");
    write_kept_texts(out, revived_);
    write_kept_member(out, "days");
    // Turns check-to-day into day-to-checks, by day number. The views last as long as
    // day_of_check_ is left alone.
    std::vector<std::vector<std::string_view>> checks_of(days_.size());
    day_of_check_.for_each([&](std::string_view check, uint32_t day) { checks_of[day].push_back(check); });
    out.push_back('{');
    bool first = true;
    for (size_t day = 0; day < days_.size(); ++day) {
        // Day numbers are not written and may differ after reading: with days A, B and C and no
        // check under B, C goes from 2 to 1.
        if (checks_of[day].empty()) continue;
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, days_[day]);
        out.push_back(':');
        write_kept_texts(out, checks_of[day]);
    }
    out.push_back('}');
    write_kept_member(out, "held");
    out.push_back('{');
    first = true;
    for (const auto& [check, events] : events_of_check_) {
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, check);
        out.push_back(':');
        write_kept_texts(out, events);
    }
    out += "}}";
    return out;
}

namespace json = boost::json;

// The first seven values stand in the order of the names in INDEX_MEMBERS, so the two must be
// changed together.
enum class IndexMember : uint8_t { format, database, seq, let_go, revived, days, held, other };
constexpr std::array<std::string_view, 7> INDEX_MEMBERS = {"format",  "database", "seq", "letGo",
                                                           "revived", "days",     "held"};

// A kept index's text read into the index as it goes. The lists of letGo and revived hold texts at depth 2, those
// of days and held at depth 3.
class KeptIndexReader : public KeptTextReader<KeptIndexReader, IndexMember, INDEX_MEMBERS.size()> {
public:
    using Member = IndexMember;

    KeptIndexReader()
        : KeptTextReader(INDEX_MEMBERS, CheckDayIndex::STORED_FORMAT),
          index_(std::string(), dorvikdb::Seq(uint64_t{0})) {}

    // The index read, when every member was there.
    std::optional<CheckDayIndex> take(std::string_view database_id, const dorvikdb::Seq& store_seq) {
        if (!all_seen() || !stamp_.fits(CheckDayIndex::STORED_FORMAT, database_id, store_seq)) return std::nullopt;
        // By now days and letGo are complete whatever order the text had, so the events set aside
        // can be checked like the others.
        for (const auto& [check, event] : early_held_)
            if (!hold(check, event)) return std::nullopt;
        // The store as it is open now: a copy kept under the file's former folder names that folder.
        index_.database_id_ = std::string(database_id);
        // The sequence the text was written at, not the store's present one: advance has to go on
        // from what the index really contains.
        index_.update_seq_ = dorvikdb::Seq(stamp_.seq);
        index_.day_of_check_.pack();
        return std::move(index_);
    }

    bool on_object_begin(error_code& ec) {
        if (skipping() || passing_over() || depth_ == 0) return enter();
        if (depth_ == 1 && (member_ == Member::days || member_ == Member::held)) return enter();
        return fail(ec);
    }
    bool on_array_begin(error_code& ec) {
        if (skipping() || passing_over()) return enter();
        if (depth_ == 1 && (member_ == Member::let_go || member_ == Member::revived)) return enter();
        if (depth_ == 2 && (member_ == Member::days || member_ == Member::held)) {
            // Counts the texts of this one list, so that on_array_end can tell an empty one.
            listed_ = 0;
            return enter();
        }
        return fail(ec);
    }
    bool on_array_end(size_t, error_code& ec) {
        // An index holds no check without events: a list of none is not one it wrote.
        if (!skipping() && depth_ == 3 && member_ == Member::held && listed_ == 0) return fail(ec);
        return leave();
    }
    // Remembers whose list comes next: the day for the checks in it, or the check for its events.
    bool inner_key(std::string_view key) {
        if (depth_ == 2 && member_ == Member::days) day_ = index_.day_number(key);
        if (depth_ == 2 && member_ == Member::held) check_.assign(key);
        return true;
    }
    bool on_null(error_code& ec) { return other_scalar(ec); }

    bool take_string(std::string_view text) {
        if (depth_ == 1 && member_ == Member::database) {
            stamp_.database_id = text;
            return scalar_done();
        }
        if (depth_ == 2 && member_ == Member::let_go) {
            index_.let_go_.emplace(text);
            return true;
        }
        if (depth_ == 2 && member_ == Member::revived) {
            index_.revived_.emplace(text);
            return true;
        }
        if (depth_ == 3 && member_ == Member::days) return index_.day_of_check_.insert(text, day_);  // one day each
        if (depth_ == 3 && member_ == Member::held) {
            ++listed_;
            // The held events go under their checks' days and are weighed against the days let go: the index
            // writes both first, a copy kept as a value (its members in another order) may not.
            if (!(seen(Member::days) && seen(Member::let_go))) {
                early_held_.emplace_back(check_, text);
                return true;
            }
            return hold(check_, std::string(text));
        }
        return false;
    }

private:
    bool hold(const std::string& check, const std::string& event) {
        // A closed day's events are never held, and an event is under one check: a copy that says otherwise is
        // not one the index wrote.
        if (!index_.holds_events_of(check) || index_.check_of_event_.contains(event)) return false;
        index_.list_event(event, check);
        return true;
    }

    CheckDayIndex index_;
    uint32_t day_ = 0;
    std::string check_;
    size_t listed_ = 0;
    std::vector<std::pair<std::string, std::string>> early_held_;  // (check, event) read before the days
};

// The index is built inside the local parser, so text that fails halfway leaves nothing behind but
// an empty result.
std::optional<CheckDayIndex> CheckDayIndex::from_text(std::string_view text, std::string_view database_id,
                                                      const dorvikdb::Seq& seq) {
    json::basic_parser<KeptIndexReader> parser(kept_text_options());
    if (!read_kept_text_into(text, parser)) return std::nullopt;
    return parser.handler().take(database_id, seq);
}

}  // namespace pos_guard
