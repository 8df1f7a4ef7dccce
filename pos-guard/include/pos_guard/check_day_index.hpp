// In-memory index of the check events: the business day of each check and the events of each day's checks. The
// events are held only for checks of days not closed: a closed day's checks keep their day and nothing else, so a
// year of history costs an entry per check, not per event.
#pragma once

#include "pos_guard/ordering.hpp"

#include <common/packed_texts.hpp>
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
    // Lets go of the events of every check of these days (the closed ones) and holds none of theirs from now on.
    void close_days(const std::set<std::string, std::less<>>& closed);
    // Whether every day it let go is still among `closed`; otherwise it must be built again.
    bool follows(const std::set<std::string, std::less<>>& closed) const;
    // The checks moved off a day let go onto one that is not: their earlier events must be read from the store
    // and held again (`hold`) before the index answers as a whole one would.
    const std::set<std::string, std::less<>>& revived() const { return revived_; }
    void clear_revived() { revived_.clear(); }
    // Holds a stored event of a revived check under it, its day unchanged.
    void hold(const std::string& event_id, const std::string& check);
    // Events of the day's checks, then of the checks of unknown day; none of a day let go.
    std::vector<std::string> events_of_day(std::string_view day) const;
    std::optional<std::string> day_of_check(const std::string& check) const;
    // Whether the check's events are held: false for a check of a day let go.
    bool holds_events_of(std::string_view check) const;
    // The events of these checks, in byte order of their ids; only the held ones (see holds_events_of).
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
    size_t held_events() const { return check_of_event_.size(); }

    // The format of the kept document to_text writes: 2 lists each day's checks under the day (1, a day beside
    // every check, is no longer read: a copy of it is built afresh).
    static constexpr int64_t STORED_FORMAT = 2;
    // The whole index as the text of the local document that keeps it, so that a start reads it and the changes
    // after it instead of every check event; none for an index stamped with a sequence that is no number.
    // `reserve`: the text's expected size (the last one's), so it is not copied as it grows.
    std::optional<std::string> to_text(size_t reserve = 0) const;
    // The index a text of to_text gives back, read straight into it (no tree of the text is built); none for a
    // text that is not such a document (another format, damaged, or not of the store `database_id` at `seq` or
    // before), which a start then rebuilds from the events.
    static std::optional<CheckDayIndex> from_text(std::string_view text, std::string_view database_id,
                                                  const dorvikdb::Seq& seq);

    // (event id, live body or none) re-read after a write.
    using Reread = std::pair<std::string, std::optional<boost::json::value>>;
    // False, leaving the index as it was, when the sequence did not move by exactly `written`.
    bool advance(std::string_view current_id, const dorvikdb::Seq& new_seq, uint64_t written,
                 const std::vector<Reread>& events);

private:
    friend class KeptIndexReader;
    void move_check(const std::string& check, const std::optional<std::string>& from,
                    const std::optional<std::string>& to);
    bool is_let_go(const std::optional<std::string>& day) const { return day && let_go_.contains(*day); }
    void drop_events_of(const std::string& check);
    // Lists a stored event under its check, the check under its day, whatever the day.
    void list_event(const std::string& event_id, const std::string& check);
    std::optional<std::string> day_of(std::string_view check) const;
    // The number of `day` among days_, added when new.
    uint32_t day_number(std::string_view day);

    std::string database_id_;
    dorvikdb::Seq update_seq_;
    // A year of checks, each with its day's number in days_: the days are few, the checks many.
    common::PackedTextMap<uint32_t> day_of_check_;
    std::vector<std::string> days_;
    std::map<std::string, uint32_t, std::less<>> day_numbers_;
    // A year of history holds every check event here once: each event id is a key of check_of_event_ (whose
    // entries stay where they are), viewed from its check's set in events_of_check_; the check is its key in
    // events_of_check_, which lives while the event is in that key's set.
    std::unordered_map<std::string, std::unordered_set<std::string_view>> events_of_check_;
    std::unordered_map<std::string, const std::string*> check_of_event_;
    // None: the checks whose day is not known.
    std::map<std::optional<std::string>, std::unordered_set<std::string>> checks_of_day_;
    std::set<std::string, std::less<>> let_go_;  // closed days whose checks hold no events here
    std::set<std::string, std::less<>> revived_;
};

}  // namespace pos_guard
