// In-memory index of the check events: the business day of each check and the events of each day's checks.
#pragma once

#include "pos_guard/ordering.hpp"

#include <dorvikdb/revision.hpp>

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <vector>

namespace pos_guard {

class CheckDayIndex {
public:
    CheckDayIndex(std::string database_id, dorvikdb::Seq update_seq)
        : database_id_(std::move(database_id)), update_seq_(std::move(update_seq)) {}
    // Moved only: each event's check is a pointer to its key in events_of_check_, and each check's events are
    // views of check_of_event_'s keys (entries of both stay where they are), which a copy would share.
    CheckDayIndex(CheckDayIndex&&) = default;
    CheckDayIndex& operator=(CheckDayIndex&&) = default;
    CheckDayIndex(const CheckDayIndex&) = delete;
    CheckDayIndex& operator=(const CheckDayIndex&) = delete;

    const std::string& database_id() const { return database_id_; }
    const dorvikdb::Seq& update_seq() const { return update_seq_; }
    void set_update_seq(dorvikdb::Seq seq) { update_seq_ = std::move(seq); }

    void apply(const std::string& event_id, const boost::json::value& body);
    void forget(const std::string& event_id);
    // Events of the day's checks, then of the checks of unknown day.
    std::vector<std::string> events_of_day(std::string_view day) const;
    std::optional<std::string> day_of_check(const std::string& check) const;
    // The events of these checks, in byte order of their ids.
    template <class Checks>
    std::vector<std::string> events_of_checks(const Checks& checks) const {
        std::vector<std::string> out;
        for (const auto& check : checks) {
            const auto events = events_of_check_.find(std::string(check));
            if (events != events_of_check_.end()) out.insert(out.end(), events->second.begin(), events->second.end());
        }
        std::ranges::sort(out);
        return out;
    }

    // (event id, live body or none) re-read after a write.
    using Reread = std::pair<std::string, std::optional<boost::json::value>>;
    void advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written,
                 const std::vector<Reread>& events);

private:
    void move_check(const std::string& check, const std::optional<std::string>& from,
                    const std::optional<std::string>& to);

    std::string database_id_;
    dorvikdb::Seq update_seq_;
    std::unordered_map<std::string, std::string> day_of_check_;
    // A year of history holds every check event here once: each event id is a key of check_of_event_ (whose
    // entries stay where they are), viewed from its check's set in events_of_check_; the check is its key in
    // events_of_check_, which lives while the event is in that key's set.
    std::unordered_map<std::string, std::unordered_set<std::string_view>> events_of_check_;
    std::unordered_map<std::string, const std::string*> check_of_event_;
    // None: the checks whose day is not known.
    std::map<std::optional<std::string>, std::unordered_set<std::string>> checks_of_day_;
};

}  // namespace pos_guard
