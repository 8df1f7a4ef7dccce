#include "primary_workers/store/kept_start_state.hpp"

#include "primary_workers/store/check_event_cache.hpp"

#include <pos_guard/kept_reader.hpp>

#include <array>
#include <charconv>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace tezgaro::primary_workers::store {

namespace {

namespace json = boost::json;
using boost::system::error_code;

enum class Member : uint8_t { format, database, seq, closed_days, dropped, events, bound, names, other };
constexpr std::array<std::string_view, 8> MEMBER_NAMES = {"format",  "database", "seq",   "closedDays",
                                                          "dropped", "events",   "bound", "names"};
constexpr size_t BOUND_COUNT = std::size(CHECK_BOUND_PREFIXES);
constexpr size_t NO_PREFIX = SIZE_MAX;

// A list of texts sits at depth 2, a tuple of the events or names at depth 3, a list of `bound` at depth 3.
class Handler : public pos_guard::KeptTextReader<Handler, Member, MEMBER_NAMES.size()> {
public:
    explicit Handler(StartStateSink& sink) : KeptTextReader(MEMBER_NAMES), sink_(sink) {}

    std::optional<pos_guard::KeptStamp> stamp() const {
        if (!all_seen()) return std::nullopt;
        for (const bool listed : bound_seen_)
            if (!listed) return std::nullopt;
        return stamp_;
    }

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
            tuple_size_ = 0;
            tuple_text_.clear();
            return enter();
        }
        if (depth_ == 2 && member_ == Member::bound) {
            if (prefix_ == NO_PREFIX) {
                skip_next();
                return enter();
            }
            if (bound_seen_[prefix_]) return fail(ec);
            bound_seen_[prefix_] = true;
            return enter();
        }
        return fail(ec);
    }
    bool on_array_end(size_t, error_code& ec) {
        if (!skipping() && depth_ == 3 && (member_ == Member::events || member_ == Member::names) && !emit_tuple())
            return fail(ec);
        return leave();
    }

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
    bool take_string(std::string_view text) {
        if (depth_ == 1 && member_ == Member::database) {
            stamp_.database_id = text;
            return scalar_done();
        }
        if (depth_ == 2 && member_ == Member::closed_days) {
            sink_.closed_day(text);
            return true;
        }
        if (depth_ == 1 && member_ == Member::dropped) return take_dropped(text) && scalar_done();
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

    // The `length:id` entries of write_dropped_checks; false at the first that is not one.
    bool take_dropped(std::string_view text) {
        while (!text.empty()) {
            size_t length = 0;
            const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), length);
            const size_t digits = static_cast<size_t>(end - text.data());
            if (ec != std::errc() || digits == 0 || digits >= text.size() || *end != ':' ||
                length > text.size() - digits - 1)
                return false;
            sink_.dropped_check(text.substr(digits + 1, length));
            text.remove_prefix(digits + 1 + length);
        }
        return true;
    }

    // Into one text the tuples reuse: a year's entries make no allocation each.
    void hold(std::optional<std::string_view> text) {
        if (tuple_size_ < TUPLE_MAX) {
            tuple_present_[tuple_size_] = text.has_value();
            if (text) {
                tuple_at_[tuple_size_] = {tuple_text_.size(), text->size()};
                tuple_text_.append(*text);
            }
        }
        ++tuple_size_;
    }
    // [id, check or null, day or null]; [id, name] or [id, name, check or null, status or null].
    bool emit_tuple() {
        if (tuple_size_ == 0 || tuple_size_ > TUPLE_MAX || !tuple_present_[0]) return false;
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

void write_dropped_checks(std::string& out, const common::PackedTextSet& checks) {
    std::string entries;
    checks.for_each([&](std::string_view check) {
        entries += std::to_string(check.size());
        entries.push_back(':');
        entries.append(check);
    });
    common::json::write_string(out, entries);
}

std::optional<pos_guard::KeptStamp> read_start_state(std::string_view text, StartStateSink& sink) {
    json::basic_parser<Handler> parser(pos_guard::kept_text_options(), sink);
    if (!pos_guard::read_kept_text_into(text, parser)) return std::nullopt;
    return parser.handler().stamp();
}

}  // namespace tezgaro::primary_workers::store
