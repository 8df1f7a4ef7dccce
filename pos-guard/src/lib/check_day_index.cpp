#include "pos_guard/check_day_index.hpp"

#include "pos_guard/classify.hpp"
#include "pos_guard/closed_days.hpp"
#include "pos_guard/kept_copy.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <algorithm>

namespace pos_guard {

void CheckDayIndex::move_check(const std::string& check, const std::optional<std::string>& from,
                               const std::optional<std::string>& to) {
    if (from != to) {
        if (auto it = checks_of_day_.find(from); it != checks_of_day_.end()) {
            it->second.erase(check);
            if (it->second.empty()) checks_of_day_.erase(it);
        }
    }
    checks_of_day_[to].insert(check);
}

void CheckDayIndex::apply(const std::string& event_id, const boost::json::value& body) {
    const auto aggregate = nonempty_member(body, "aggregateId");
    // A rewrite that names another check (or none) takes the event off the check it was listed under.
    if (const auto was = check_of_event_.find(event_id);
        was != check_of_event_.end() && (!aggregate || *was->second != *aggregate)) {
        forget(event_id);
    }
    if (!aggregate) return;
    const std::string check(*aggregate);
    std::optional<std::string> old_day;
    if (auto it = day_of_check_.find(check); it != day_of_check_.end()) old_day = it->second;
    const auto day = business_day_key(event_id, body);
    std::optional<std::string> new_day = old_day;
    if (day && (event_type(body) == "ticket_opened" || !old_day)) {
        day_of_check_.insert_or_assign(check, *day);
        new_day = day;
    }
    if (is_let_go(new_day)) {
        // A late event of a closed day's check, or a check moved onto one: its day is all that is kept.
        if (!is_let_go(old_day)) drop_events_of(check);
        return;
    }
    if (is_let_go(old_day)) revived_.insert(check);
    // A check that had no events left is in no day's set; adding it back goes under its day.
    const bool listed = events_of_check_.contains(check);
    move_check(check, listed ? old_day : new_day, new_day);
    const auto events = events_of_check_.try_emplace(check).first;
    const auto held = check_of_event_.try_emplace(event_id, nullptr).first;
    events->second.insert(std::string_view(held->first));
    held->second = &events->first;
}

void CheckDayIndex::forget(const std::string& event_id) {
    const auto found = check_of_event_.find(event_id);
    if (found == check_of_event_.end()) return;
    const std::string check = *found->second;  // its key may go below
    const auto events = events_of_check_.find(check);
    if (events != events_of_check_.end()) events->second.erase(std::string_view(found->first));  // views the key
    check_of_event_.erase(found);
    if (events == events_of_check_.end() || !events->second.empty()) return;
    events_of_check_.erase(events);
    std::optional<std::string> day;
    if (auto it = day_of_check_.find(check); it != day_of_check_.end()) day = it->second;
    if (auto it = checks_of_day_.find(day); it != checks_of_day_.end()) {
        it->second.erase(check);
        if (it->second.empty()) checks_of_day_.erase(it);
    }
}

void CheckDayIndex::drop_events_of(const std::string& check) {
    const auto events = events_of_check_.find(check);
    if (events == events_of_check_.end()) return;
    for (const auto event : events->second) check_of_event_.erase(std::string(event));
    events_of_check_.erase(events);
    for (auto it = checks_of_day_.begin(); it != checks_of_day_.end(); ++it) {
        if (it->second.erase(check) == 0) continue;
        if (it->second.empty()) checks_of_day_.erase(it);
        break;
    }
}

void CheckDayIndex::close_days(const std::set<std::string, std::less<>>& closed) {
    for (const auto& day : closed) {
        if (!let_go_.insert(day).second) continue;
        const auto checks = checks_of_day_.find(std::optional<std::string>(day));
        if (checks == checks_of_day_.end()) continue;
        const auto held = std::move(checks->second);
        checks_of_day_.erase(checks);
        for (const auto& check : held) drop_events_of(check);
    }
}

bool CheckDayIndex::follows(const std::set<std::string, std::less<>>& closed) const {
    return std::ranges::includes(closed, let_go_);
}

void CheckDayIndex::hold(const std::string& event_id, const std::string& check) {
    if (check_of_event_.contains(event_id) || !holds_events_of(check)) return;
    list_event(event_id, check);
}

void CheckDayIndex::list_event(const std::string& event_id, const std::string& check) {
    std::optional<std::string> day;
    if (auto it = day_of_check_.find(check); it != day_of_check_.end()) day = it->second;
    if (!events_of_check_.contains(check)) move_check(check, day, day);
    const auto events = events_of_check_.try_emplace(check).first;
    const auto held = check_of_event_.try_emplace(event_id, nullptr).first;
    events->second.insert(std::string_view(held->first));
    held->second = &events->first;
}

bool CheckDayIndex::holds_events_of(std::string_view check) const {
    const auto day = day_of_check_.find(std::string(check));
    return day == day_of_check_.end() || !let_go_.contains(day->second);
}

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

std::optional<std::string> CheckDayIndex::day_of_check(const std::string& check) const {
    const auto it = day_of_check_.find(check);
    if (it == day_of_check_.end()) return std::nullopt;
    return it->second;
}

void CheckDayIndex::advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written,
                            const std::vector<Reread>& events) {
    if (database_id_ != current_id || !seq_follows(update_seq_, written, new_seq)) return;
    for (const auto& [id, body] : events) {
        if (body) {
            apply(id, *body);
        } else {
            forget(id);
        }
    }
    update_seq_ = new_seq;
}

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
    out.push_back('{');
    bool first = true;
    for (const auto& [check, day] : day_of_check_) {
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, check);
        out.push_back(':');
        common::json::write_string(out, day);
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

std::optional<CheckDayIndex> CheckDayIndex::from_json(const boost::json::value& stored) {
    const auto* doc = stored.if_object();
    if (doc == nullptr) return std::nullopt;
    const auto* database = doc->if_contains("database");
    const auto* format = doc->if_contains("format");
    const auto seq = kept_seq(*doc);
    const auto* days = doc->if_contains("days");
    const auto* held = doc->if_contains("held");
    if (format == nullptr || !format->is_int64() || format->get_int64() != STORED_FORMAT) return std::nullopt;
    if (database == nullptr || !database->is_string() || !seq) return std::nullopt;
    if (days == nullptr || !days->is_object() || held == nullptr || !held->is_object()) return std::nullopt;
    auto let_go = read_kept_texts(doc->if_contains("letGo"));
    auto revived = read_kept_texts(doc->if_contains("revived"));
    if (!let_go || !revived) return std::nullopt;

    CheckDayIndex index(std::string(database->get_string()), dorvikdb::Seq(*seq));
    index.let_go_.insert(let_go->begin(), let_go->end());
    index.revived_.insert(revived->begin(), revived->end());
    for (const auto& [check, day] : days->get_object()) {
        if (!day.is_string()) return std::nullopt;
        index.day_of_check_.emplace(std::string(check), std::string(day.get_string()));
    }
    for (const auto& [check, events] : held->get_object()) {
        const auto ids = read_kept_texts(&events);
        if (!ids || ids->empty()) return std::nullopt;
        const std::string name(check);
        // An index never holds a closed day's events: a document that does is not one it wrote.
        if (!index.holds_events_of(name)) return std::nullopt;
        for (const auto& id : *ids) {
            if (index.check_of_event_.contains(id)) return std::nullopt;
            index.list_event(id, name);
        }
    }
    return index;
}

}  // namespace pos_guard
