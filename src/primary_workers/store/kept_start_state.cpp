/*
 * Streams the kept start state's JSON through a parser handler that passes each entry to a
 * StartStateSink as soon as it is complete, and packs the let-go checks and the named entries into
 * single compact texts. read_start_state runs the Handler, which tells from the current member and
 * depth what a value is. A stamp comes back only once the whole text has proved good, so whatever
 * the sink took before that is provisional. The writers and readers of the compact texts must
 * agree on markers and entry order.
 */
#include "primary_workers/store/kept_start_state_private.hpp"

#include "primary_workers/store/check_event_cache.hpp"

#include <pos_guard/kept_reader.hpp>

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::store {

namespace {

namespace json = boost::json;
using boost::system::error_code;

// Leads the checks let go when they are front coded; an older copy's text starts with a length.
constexpr char FRONT_CODED = '~';

// The values before `other` stand in the order of MEMBER_NAMES, so `closed_days` (3) pairs with
// "closedDays" at index 3; a new member goes into both at the same place, before `other`.
enum class Member : uint8_t { format, database, seq, closed_days, dropped, events, bound, names, other };
constexpr std::array<std::string_view, 8> MEMBER_NAMES = {"format",  "database", "seq",   "closedDays",
                                                          "dropped", "events",   "bound", "names"};
constexpr size_t BOUND_COUNT = std::size(CHECK_BOUND_PREFIXES);
constexpr size_t NO_PREFIX = SIZE_MAX;

// A list of texts sits at depth 2, a tuple of the events or names at depth 3, a list of `bound` at depth 3.
class Handler : public pos_guard::KeptTextReader<Handler, Member, MEMBER_NAMES.size()> {
public:
    explicit Handler(StartStateSink& sink) : KeptTextReader(MEMBER_NAMES), sink_(sink) {}

    // Having all members is not enough: each of CHECK_BOUND_PREFIXES must have had its list inside
    // `bound`, even an empty one, or the text gives no stamp.
    std::optional<pos_guard::KeptStamp> stamp() const {
        if (!all_seen()) return std::nullopt;
        for (const bool listed : bound_seen_)
            if (!listed) return std::nullopt;
        return stamp_;
    }

    // Only the document itself and the value of `bound` may be objects; elsewhere in a known
    // member an object fails the parse.
    bool on_object_begin(error_code& ec) {
        if (skipping() || passing_over()) return enter();
        if (depth_ == 0) return enter();
        if (depth_ == 1 && member_ == Member::bound) return enter();
        return fail(ec);
    }
    bool on_array_begin(error_code& ec) {
        if (skipping() || passing_over()) return enter();
        const bool list = member_ == Member::closed_days || member_ == Member::dropped || member_ == Member::events ||
            member_ == Member::names;
        if (depth_ == 1 && list) return enter();
        if (depth_ == 2 && (member_ == Member::events || member_ == Member::names)) {
            // Slots in tuple_at_ and tuple_present_ keep old values here; that is harmless because
            // hold rewrites each slot below tuple_size_ before emit_tuple reads it.
            tuple_size_ = 0;
            tuple_text_.clear();
            return enter();
        }
        if (depth_ == 2 && member_ == Member::bound) {
            // A prefix this code does not know has no index to give bound_doc, so its list is
            // passed over instead of failing the text.
            if (prefix_ == NO_PREFIX) {
                skip_next();
                return enter();
            }
            // A prefix listed twice fails the parse, though the ids of its first list have already
            // gone to the sink.
            if (bound_seen_[prefix_]) return fail(ec);
            bound_seen_[prefix_] = true;
            return enter();
        }
        return fail(ec);
    }
    bool on_array_end(size_t, error_code& ec) {
        // Depth 3 is a tuple closing, so the check has to come before leave(). A tuple of the
        // wrong size or shape fails the whole parse.
        if (!skipping() && depth_ == 3 && (member_ == Member::events || member_ == Member::names) && !emit_tuple())
            return fail(ec);
        return leave();
    }

    // Resetting to NO_PREFIX first keeps an unknown key from inheriting the index of the key
    // before it.
    bool inner_key(std::string_view key) {
        if (depth_ == 2 && member_ == Member::bound) {
            prefix_ = NO_PREFIX;
            for (size_t at = 0; at < BOUND_COUNT; ++at)
                if (key == CHECK_BOUND_PREFIXES[at]) prefix_ = at;
        }
        return true;
    }
    bool on_null(error_code& ec) {
        if (!skipping() && depth_ == 3 && (member_ == Member::events || member_ == Member::names)) {
            hold(std::nullopt);
            return true;
        }
        return other_scalar(ec);
    }
    // Depth tells a member's own string (1) from an element of its list (2) or of a nested list
    // (3). Members that are one string finish with scalar_done; list elements do not. A string
    // anywhere else is refused.
    bool take_string(std::string_view text) {
        if (depth_ == 1 && member_ == Member::database) {
            stamp_.database_id = text;
            return scalar_done();
        }
        if (depth_ == 2 && member_ == Member::closed_days) {
            sink_.closed_day(text);
            return true;
        }
        if (depth_ == 1 && member_ == Member::dropped) {
            if (!text.starts_with(FRONT_CODED)) return take_dropped(text) && scalar_done();
            text.remove_prefix(1);
            // The sink may take the whole text at once; only when it declines are the entries
            // decoded and handed over one by one.
            return (sink_.dropped_checks(text) || take_dropped_front_coded(text)) && scalar_done();
        }
        if (depth_ == 1 && member_ == Member::names) return sink_.named_text(text) && scalar_done();
        if (depth_ == 2 && member_ == Member::dropped) {
            sink_.dropped_check(text);
            return true;
        }
        if (depth_ == 3 && member_ == Member::bound) {
            sink_.bound_doc(prefix_, text);
            return true;
        }
        if (depth_ == 3 && (member_ == Member::events || member_ == Member::names)) {
            hold(text);
            return true;
        }
        return false;
    }
private:
    static constexpr size_t TUPLE_MAX = 4;

    // The entries of write_dropped_checks one by one; false at the first that is not one.
    bool take_dropped_front_coded(std::string_view text) {
        // Lives across the loop because each front-coded entry is rebuilt from the text of the one
        // before it.
        std::string check;
        while (!text.empty()) {
            if (!common::take_front_coded_entry(text, check)) return false;
            sink_.dropped_check(check);
        }
        return true;
    }
    // The `length:id` entries an older copy wrote.
    bool take_dropped(std::string_view text) {
        while (!text.empty()) {
            const auto check = common::take_length_prefixed(text);
            if (!check) return false;
            sink_.dropped_check(*check);
        }
        return true;
    }

    // Into one text the tuples reuse: a year's entries make no allocation each.
    void hold(std::optional<std::string_view> text) {
        // Elements past the fourth are not stored but still counted, so a tuple of five reaches
        // emit_tuple with size 5 and is refused.
        if (tuple_size_ < TUPLE_MAX) {
            tuple_present_[tuple_size_] = text.has_value();
            if (text) {
                // Offsets, not views, since a later append may move the buffer. ["ab", null,
                // "cde"] gives (0, 2), an absent slot 1, and (2, 3).
                tuple_at_[tuple_size_] = {tuple_text_.size(), text->size()};
                tuple_text_.append(*text);
            }
        }
        ++tuple_size_;
    }
    // [id, check or null, day or null]; [id, name] or [id, name, check or null, status or null].
    bool emit_tuple() {
        if (tuple_size_ == 0 || tuple_size_ > TUPLE_MAX || !tuple_present_[0]) return false;
        // The views point into tuple_text_, which the next tuple clears, so a sink has to copy
        // what it keeps.
        const auto text_at = [&](size_t at) -> std::optional<std::string_view> {
            if (!tuple_present_[at]) return std::nullopt;
            return std::string_view(tuple_text_).substr(tuple_at_[at].first, tuple_at_[at].second);
        };
        if (member_ == Member::events) {
            if (tuple_size_ != 3) return false;
            sink_.held_event(*text_at(0), text_at(1), text_at(2));
            return true;
        }
        if ((tuple_size_ != 2 && tuple_size_ != 4) || !tuple_present_[1]) return false;
        // The size alone decides `linked`: [id, name, null, null] is linked with no check and no
        // status, while [id, name] is not linked.
        const bool linked = tuple_size_ == 4;
        sink_.named(*text_at(0), *text_at(1), linked, linked ? text_at(2) : std::nullopt,
                    linked ? text_at(3) : std::nullopt);
        return true;
    }

    StartStateSink& sink_;
    size_t prefix_ = NO_PREFIX;
    std::array<bool, BOUND_COUNT> bound_seen_{};
    std::string tuple_text_;
    std::array<std::pair<size_t, size_t>, TUPLE_MAX> tuple_at_{};  // offset and size in tuple_text_
    std::array<bool, TUPLE_MAX> tuple_present_{};
    size_t tuple_size_ = 0;
};

}  // namespace

// An empty set is written as the lone marker, which reads back as no checks. The order of for_each
// is the order of the text, as each entry is coded against the previous one.
void write_dropped_checks(std::string& out, const common::PackedTextSet& checks) {
    std::string entries(1, FRONT_CODED);
    std::string_view previous;
    checks.for_each([&](std::string_view check) {
        common::append_front_coded(entries, previous, check);
        previous = check;  // for_each hands out views of texts the set holds
    });
    common::json::write_string(out, entries);
}

namespace {

constexpr char LINKED_RUN = 'L';
constexpr char PLAIN_RUN = 'P';
constexpr char NO_TEXT = '-';

void append_text_or_none(std::string& out, std::optional<std::string_view> text) {
    if (text) {
        common::append_length_prefixed(out, *text);
    } else {
        out.push_back(NO_TEXT);
    }
}

std::optional<std::optional<std::string_view>> take_text_or_none(std::string_view& rest) {
    if (rest.starts_with(NO_TEXT)) {
        rest.remove_prefix(1);
        return std::optional<std::string_view>();
    }
    const auto text = common::take_length_prefixed(rest);
    // Returning the failed `text` directly would wrap it into a filled outer optional with nothing
    // inside, which callers read as a valid `-`. The outer optional is empty for damage, the inner
    // one for none.
    if (!text) return std::nullopt;
    return text;
}

// Tells another entry of a run from the next run's marker, so a run needs no stored count.
bool starts_with_digit(std::string_view text) { return !text.empty() && text.front() >= '0' && text.front() <= '9'; }

}  // namespace

// Linked entries a1 (check c, no status) and b2 (neither), both named n, become
// `L1:n2:a11:c-2:b2--`. Only neighbours share a run: a name that returns later starts a new one.
void KeptNamesText::add(const KeptName& entry) {
    // started_ is needed because a first entry with an empty name and no link would equal the
    // initial run state and be written without a marker.
    if (!started_ || entry.name != run_name_ || entry.linked != run_linked_) {
        started_ = true;
        run_name_.assign(entry.name);
        run_linked_ = entry.linked;
        text_.push_back(entry.linked ? LINKED_RUN : PLAIN_RUN);
        common::append_length_prefixed(text_, entry.name);
    }
    common::append_length_prefixed(text_, entry.id);
    if (!entry.linked) return;
    append_text_or_none(text_, entry.check);
    append_text_or_none(text_, entry.status);
}

bool read_kept_names(std::string_view text, const std::function<void(const KeptName&)>& visit) {
    while (!text.empty()) {
        const char marker = text.front();
        if (marker != LINKED_RUN && marker != PLAIN_RUN) return false;
        text.remove_prefix(1);
        const auto name = common::take_length_prefixed(text);
        if (!name) return false;
        // Made afresh for each run, so entries of a plain run never show a check or status left
        // from a linked one.
        KeptName entry{.name = *name, .linked = marker == LINKED_RUN};
        // Stops at the first character that is not a digit; the outer loop then accepts it as a
        // marker or refuses the text.
        while (starts_with_digit(text)) {
            const auto id = common::take_length_prefixed(text);
            if (!id) return false;
            entry.id = *id;
            if (entry.linked) {
                const auto check = take_text_or_none(text);
                const auto status = check ? take_text_or_none(text) : std::nullopt;
                if (!status) return false;
                entry.check = *check;
                entry.status = *status;
            }
            visit(entry);
        }
    }
    return true;
}

std::optional<pos_guard::KeptStamp> read_start_state(std::string_view text, StartStateSink& sink) {
    json::basic_parser<Handler> parser(pos_guard::kept_text_options(), sink);
    if (!pos_guard::read_kept_text_into(text, parser)) return std::nullopt;
    // Well-formed JSON can still end without a stamp here, when a member or a bound prefix was
    // absent.
    return parser.handler().stamp();
}

}  // namespace tezgaro::primary_workers::store
