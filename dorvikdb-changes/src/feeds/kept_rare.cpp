// The selector index's whole-history part as the text of its kept copy:
// {"format":2,"database":…,"seq":…,"fields":[…],"rareChanges":…,"usable":…,"values":{key:count,…},
//  "entries":[[seq,"id",field,value,field,value,…],…],"floor":…,"window":[[seq,"id",…],…]} with the entries in
// sequence order: "entries" the whole-history part, "window" the latest changes above "floor", so a start reads
// neither again. Written straight into one string and read back by a streaming parser into the packed entries:
// no tree of the whole text is built.
#include "dorvikdb/changes/selector_index.hpp"

#include <dorvikdb/document.hpp>
#include <dorvikdb/kept_text_reader.hpp>

#include <common/json.hpp>

#include <boost/json/basic_parser_impl.hpp>
#include <boost/json/serialize.hpp>
#include <boost/json/value_stack.hpp>

#include <algorithm>
#include <array>
#include <string>
#include <unordered_map>
#include <vector>

namespace dorvikdb::changes {

namespace json = boost::json;
using boost::system::error_code;

namespace {

// The comma comes first, so this can only follow a member already written; kept_text writes
// "format" by hand to open the object.
void write_member(std::string& out, std::string_view name) {
    out.push_back(',');
    common::json::write_string(out, name);
    out.push_back(':');
}

// The enumerators stand in the order of MEMBER_NAMES, with other one past the last name. A new
// member has to go in at the same place in both lists.
enum class Member : std::uint8_t {
    format,
    database,
    seq,
    fields,
    rare_changes,
    usable,
    values,
    entries,
    floor,
    window,
    other
};
constexpr std::array<std::string_view, 10> MEMBER_NAMES = {"format", "database", "seq",     "fields", "rareChanges",
                                                           "usable", "values",   "entries", "floor",  "window"};

// Boost's parser calls; depth 1 is inside the top object, an entry's items at depth 3. A member value that is an
// array or an object is built by a value stack from the depth below.
class Handler : public KeptTextReader<Member, MEMBER_NAMES.size()> {
public:
    // What the text says, gathered without comparing it with the index or the database.
    // read_kept_text makes those comparisons once the whole text is parsed, and moves the lists
    // out only if they hold.
    struct Read {
        std::int64_t format = 0;
        std::string database;
        std::uint64_t seq = 0;
        // Has to equal the index's fields in order as well as in content, because entries name a
        // field by its position in this list.
        std::vector<std::string> fields;
        std::uint64_t rare_changes = 0;
        bool usable = false;
        std::unordered_map<std::string, std::uint64_t> values;
        PackedEntries entries;
        std::uint64_t floor = 0;
        PackedEntries window;
        // Starts at 0 and each new sequence must be higher, so a sequence of 0 is refused too.
        std::array<std::uint64_t, 2> last_seq{};  // of the entries, of the window
        // The window's sequences rise, so this is its lowest one, and comparing it alone with the
        // floor covers the whole window.
        std::uint64_t first_window_seq = 0;
        // An entry naming field 4 makes this 5, which fits an index of five fields or more.
        std::size_t fields_used = 0;  // one past the highest field an entry names
    };

    Handler() : KeptTextReader(MEMBER_NAMES) {}
    Read& read() { return read_; }

    // The order of the checks matters: inside a captured or passed-over value an object only adds
    // a level. Otherwise an object may open in three places: the top, "values", and a member's
    // value in an entry, which starts a capture. Elsewhere the text is refused.
    bool on_object_begin(error_code& ec) {
        if (skipping() || passing_over() || capturing()) return enter();
        if (depth_ == 0) return enter();
        if (depth_ == 1 && member_ == Member::values) return enter();
        if (at_member_value()) return begin_capture();
        return fail(ec);
    }
    // While capturing, the stack folds its last size key and value pairs into one object before
    // the depth is lowered. Other objects leave nothing on the stack.
    bool on_object_end(std::size_t size, error_code& ec) {
        if (capturing()) {
            stack_.push_object(size);
            return leave_capture(ec);
        }
        return leave();
    }
    // At depth 1 an array opens one of the lists, at depth 2 one entry of a list, and at depth 3
    // only a member's value, which is captured. The capturing check has to come first, since
    // nested arrays of a value would match none of these.
    bool on_array_begin(error_code& ec) {
        if (skipping() || passing_over() || capturing()) return enter();
        if (depth_ == 1 && (member_ == Member::fields || in_entries())) return enter();
        if (depth_ == 2 && in_entries()) {
            // A fresh entry, so no id or members of the one before it carry over; take_count also
            // relies on the empty member list for its field order check.
            entry_ = SelectorIndexEntry{};
            item_ = 0;
            return enter();
        }
        if (at_member_value()) return begin_capture();
        return fail(ec);
    }
    bool on_array_end(std::size_t size, error_code& ec) {
        if (capturing()) {
            stack_.push_array(size);
            return leave_capture(ec);
        }
        // The depth is still 3 here, so the array closing is the entry itself. It is stored before
        // leave(), as the depth and the member tell take_entry which list it belongs to.
        if (!skipping() && depth_ == 3 && in_entries() && !take_entry()) return fail(ec);
        return leave();
    }

    // A long key or string arrives in pieces. In a capture the stack joins them itself until
    // push_key or push_string ends the text; otherwise the base class gathers them for whole().
    bool on_key_part(json::string_view part, std::size_t size, error_code& ec) {
        if (!capturing()) return KeptTextReader::on_key_part(part, size, ec);
        stack_.push_chars(part);
        return true;
    }
    bool on_string_part(json::string_view part, std::size_t size, error_code& ec) {
        return on_key_part(part, size, ec);  // the same parts either way
    }
    bool on_key(json::string_view last, std::size_t, error_code& ec) {
        if (capturing()) {
            stack_.push_key(last);
            return true;
        }
        const std::string_view key = whole(last);
        bool fine = true;
        if (skipping()) {
        } else if (depth_ == 1) {
            fine = choose_member(key);
        } else if (depth_ == 2 && member_ == Member::values) {
            // Kept as a copy until the count that belongs to it arrives in take_count, since the
            // gathered pieces are cleared below.
            value_key_ = key;
        }
        clear_part();
        return fine || fail(ec);
    }
    bool on_string(json::string_view last, std::size_t, error_code& ec) {
        if (capturing()) {
            stack_.push_string(last);
            return true;
        }
        const bool fine = take_string(whole(last));
        clear_part();
        return fine || fail(ec);
    }
    // Boost's parser reports a number here when it fits a signed 64-bit integer, so ordinary
    // sequences and counts come this way and on_uint64 sees only the larger ones.
    bool on_int64(std::int64_t number, json::string_view, error_code& ec) {
        if (capturing()) {
            stack_.push_int64(number);
            return true;
        }
        if (skipping() || passing_over()) return scalar_done();
        if (depth_ == 1 && member_ == Member::format) {
            read_.format = number;
            return scalar_done();
        }
        // Has to come before the check for negative numbers: -5 is a valid member value but not a
        // valid count.
        if (at_member_value()) return take_value(json::value(number));
        if (number < 0) return fail(ec);
        return take_count(static_cast<std::uint64_t>(number)) || fail(ec);
    }
    bool on_uint64(std::uint64_t number, json::string_view, error_code& ec) {
        if (capturing()) {
            stack_.push_uint64(number);
            return true;
        }
        if (skipping() || passing_over()) return scalar_done();
        if (at_member_value()) return take_value(json::value(number));
        return take_count(number) || fail(ec);
    }
    // A number written with a fraction or an exponent comes here. It can be a member's value, but
    // it is never handed to take_count.
    bool on_double(double number, json::string_view, error_code& ec) {
        if (capturing()) {
            stack_.push_double(number);
            return true;
        }
        if (at_member_value()) return take_value(json::value(number));
        return other_scalar(ec);
    }
    bool on_bool(bool flag, error_code& ec) {
        if (capturing()) {
            stack_.push_bool(flag);
            return true;
        }
        if (!skipping() && depth_ == 1 && member_ == Member::usable) {
            read_.usable = flag;
            return scalar_done();
        }
        if (at_member_value()) return take_value(json::value(flag));
        return other_scalar(ec);
    }
    bool on_null(error_code& ec) {
        if (capturing()) {
            stack_.push_null();
            return true;
        }
        if (at_member_value()) return take_value(json::value(nullptr));
        return other_scalar(ec);
    }

private:
    // A capture starts at depth 3, so its starting depth is never 0 and can double as the flag.
    bool capturing() const { return capture_from_ != 0; }
    // Both lists have the same shape and go through the same code; list() and the index into
    // last_seq tell them apart.
    bool in_entries() const { return member_ == Member::entries || member_ == Member::window; }
    PackedEntries& list() { return member_ == Member::window ? read_.window : read_.entries; }
    // At an entry's item that is a member's value: after the sequence, the id and the field.
    bool at_member_value() const { return !skipping() && depth_ == 3 && in_entries() && item_ >= 3 && item_ % 2 == 1; }
    // Remembers the depth outside the value, 3, before enter() goes below it. The stack is emptied
    // first so that one value alone is on it when the capture ends.
    bool begin_capture() {
        stack_.reset();
        capture_from_ = depth_;
        return enter();
    }
    // Called after the stack has closed an array or object. For a value such as {"a":[1]} the
    // inner array brings the depth from 5 to 4 and the capture goes on; the object brings it to 3,
    // the depth it began at, and the finished value goes to the entry.
    bool leave_capture(error_code& ec) {
        --depth_;
        if (depth_ != capture_from_) return true;
        capture_from_ = 0;
        return take_value(stack_.release()) || fail(ec);
    }
    bool take_string(std::string_view text) {
        if (skipping() || passing_over()) return scalar_done();
        if (depth_ == 1 && member_ == Member::database) {
            read_.database = text;
            return scalar_done();
        }
        if (depth_ == 2 && member_ == Member::fields) {
            read_.fields.emplace_back(text);
            return true;
        }
        // Item 1 is the id. A string at item 0 or at a field's place matches no case here and ends
        // in false, which refuses the text.
        if (depth_ == 3 && in_entries() && item_ == 1) {
            entry_.id = text;
            ++item_;
            return true;
        }
        if (at_member_value()) return take_value(json::value(json::string(text)));
        return false;
    }
    // A count: the stamp's sequence or limit, a value's changes, an entry's sequence or field.
    bool take_count(std::uint64_t number) {
        if (depth_ == 1 && member_ == Member::seq) {
            read_.seq = number;
            return scalar_done();
        }
        if (depth_ == 1 && member_ == Member::rare_changes) {
            read_.rare_changes = number;
            return scalar_done();
        }
        if (depth_ == 1 && member_ == Member::floor) {
            read_.floor = number;
            return scalar_done();
        }
        if (depth_ == 2 && member_ == Member::values) {
            // A key that occurs twice refuses the copy, as neither count could be preferred.
            return read_.values.emplace(std::move(value_key_), number).second;
        }
        if (depth_ != 3 || !in_entries()) return false;
        if (item_ == 0) {
            // In sequence order, as written: a copy out of order is no copy this writer made.
            auto& last = read_.last_seq[member_ == Member::window ? 1 : 0];
            if (number <= last) return false;
            // A last sequence of 0 means none was read yet, which holds because 0 itself was
            // refused just above.
            if (member_ == Member::window && last == 0) read_.first_window_seq = number;
            last = number;
            entry_.seq = number;
            ++item_;
            return true;
        }
        // A field number stands at an even item from 2 on. The bound is checked before the
        // narrowing below, so a larger number can't wrap round to a valid field.
        if (item_ < 2 || item_ % 2 != 0 || number > UINT32_MAX) return false;
        // Each field once, in the index's order.
        if (!entry_.members.empty() && number <= entry_.members.back().first) return false;
        // The null holds the place until take_value fills it. In [7,"a",0,"x",2,5], item 2 adds
        // field 0, item 3 gives it "x", item 4 adds field 2 and item 5 gives it 5.
        entry_.members.emplace_back(static_cast<std::uint32_t>(number), nullptr);
        // Keeps the number in full. A packed code has only ten bits for the field, so put may cut
        // a larger one, and the later comparison with the index's field count refuses such a copy.
        read_.fields_used = std::max<std::size_t>(read_.fields_used, number + 1);
        ++item_;
        return true;
    }
    // Needs a member waiting for its value. Callers ensure that through at_member_value, which is
    // true only right after take_count has added a field.
    bool take_value(json::value value) {
        entry_.members.back().second = std::move(value);
        ++item_;
        return true;
    }
    bool take_entry() {
        // An entry with a sequence and an id but no members is complete at item 2. An odd count
        // means that a field came without its value, or the id is absent.
        if (item_ < 2 || item_ % 2 != 0) return false;
        // The window holds up to twice its size before it lets the oldest go: the reader's bound is the rare part's.
        if (list().find(entry_.id) || list().size() >= RARE_ENTRIES_MAX) return false;
        // Sequences rise and the id is new, so this put only appends: no slot dies and nothing is
        // sorted again.
        list().put(entry_);
        return true;
    }

    Read read_;
    std::size_t capture_from_ = 0;  // the depth a member's array or object began at; 0 while none is built
    std::string value_key_;
    SelectorIndexEntry entry_;
    std::size_t item_ = 0;  // the next item of the entry being read
    // Holds something only between begin_capture and leave_capture; scalars outside a capture
    // don't pass through it.
    json::value_stack stack_;
};

// Goes through the fields by position, so the numbers in an entry rise as take_count demands. An
// entry with values for fields 0 and 2 becomes [seq,"id",0,…,2,…].
void write_entries(std::string& out, const SelectorIndex& index, const PackedEntries& entries) {
    out.push_back('[');
    bool first = true;
    entries.each_after(0, [&](const PackedEntries::Ref& entry) {
        if (!first) out.push_back(',');
        first = false;
        out.push_back('[');
        out += std::to_string(entry.seq());
        out.push_back(',');
        common::json::write_string(out, entry.entry_id());
        for (std::size_t field = 0; field < index.fields().size(); ++field) {
            const auto member = entry.view(field);
            // An absent member is left out, while one that holds JSON null is written as null, so
            // the two stay distinct after a read.
            if (!member.present()) continue;
            out.push_back(',');
            out += std::to_string(field);
            out.push_back(',');
            // A packed timestamp counts as text too and is written as its full characters; put
            // packs it again on reading. The view may point into member, which therefore has to
            // outlive its use.
            if (const auto text = member.text()) {
                common::json::write_string(out, *text);
            } else {
                out += json::serialize(*member.other());
            }
        }
        out.push_back(']');
    });
    out.push_back(']');
}

}  // namespace

namespace selector_index {

// The reserve only saves regrowth of the string and sets no limit. Any change to the shape written
// here needs the same change in Handler, and copies already kept in the old shape need a different
// KEPT_INDEX_FORMAT to be refused.
std::string kept_text(const SelectorIndex& index, const SelectorIndexState& state, std::size_t reserve) {
    std::string out;
    out.reserve(reserve);
    out += "{\"format\":";
    out += std::to_string(KEPT_INDEX_FORMAT);
    write_member(out, "database");
    common::json::write_string(out, state.db_id.value_or(""));
    write_member(out, "seq");
    out += std::to_string(state.seq);
    write_member(out, "fields");
    out.push_back('[');
    for (std::size_t at = 0; at < index.fields().size(); ++at) {
        if (at > 0) out.push_back(',');
        common::json::write_string(out, index.fields()[at]);
    }
    out.push_back(']');
    write_member(out, "rareChanges");
    out += std::to_string(index.rare_changes());
    write_member(out, "usable");
    // Values and entries are written even when this is false; read_kept_text then leaves them out
    // of its result.
    out += state.rare_usable ? "true" : "false";
    write_member(out, "values");
    out.push_back('{');
    bool first = true;
    for (const auto& [key, changes] : state.value_changes) {
        if (!first) out.push_back(',');
        first = false;
        common::json::write_string(out, key);
        out.push_back(':');
        out += std::to_string(changes);
    }
    out.push_back('}');
    write_member(out, "entries");
    write_entries(out, index, state.rare);
    write_member(out, "floor");
    out += std::to_string(state.floor);
    write_member(out, "window");
    write_entries(out, index, state.entries);
    out.push_back('}');
    return out;
}

// Gives nothing when the text fails to parse or doesn't belong to this index and database, so the
// caller gets a complete result or none. The head is the highest sequence a copy may claim.
std::optional<KeptRare> read_kept_text(const SelectorIndex& index, std::string_view text, std::string_view database_id,
                                       std::uint64_t head) {
    json::parse_options options;
    options.max_depth = MAX_DOC_DEPTH + 3;  // a member's value below the entry that holds it
    json::basic_parser<Handler> parser(options);
    if (!read_kept_text_into(text, parser)) return std::nullopt;
    auto& handler = parser.handler();
    if (!handler.all_seen()) return std::nullopt;
    auto& kept = handler.read();
    // Sequences of both lists may not pass the copy's own, and that may not pass the head. With a
    // floor of 100 a window starting at 101 fits and one starting at 100 doesn't; an empty window
    // has no first sequence to compare.
    const bool fits = kept.format == KEPT_INDEX_FORMAT &&
        dorvikdb::kept_store_identity(kept.database) == dorvikdb::kept_store_identity(database_id) &&
        kept.seq <= head && kept.fields == index.fields() && kept.rare_changes == index.rare_changes() &&
        kept.last_seq[0] <= kept.seq && kept.last_seq[1] <= kept.seq && kept.fields_used <= index.fields().size() &&
        (kept.window.empty() || kept.first_window_seq > kept.floor);
    if (!fits) return std::nullopt;
    KeptRare out;
    out.seq = kept.seq;
    out.usable = kept.usable;
    // An unusable whole-history part leaves the entries and counts empty but doesn't spoil the
    // copy: its floor and window are still handed over below.
    if (kept.usable) {
        kept.entries.compact();
        out.rare = std::move(kept.entries);
        out.value_changes = std::move(kept.values);
    }
    out.floor = kept.floor;
    kept.window.compact();
    out.window = std::move(kept.window);
    return out;
}

}  // namespace selector_index

}  // namespace dorvikdb::changes
