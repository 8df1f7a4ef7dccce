// The selector index's entries in packed form, and the member views the matcher reads them through.
#include "dorvikdb/changes/selector_index.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <bit>
#include <functional>

namespace dorvikdb::changes {

namespace json = boost::json;

namespace {

// A member's code: field << 54 | kind << 52 | payload. Stored nowhere but in memory.
constexpr unsigned FIELD_SHIFT = 54;
// Leaves bits 0 to 51 for the payload, 52 and 53 for the kind, and 54 to 63 for the field, which
// gives room for fields 0 to 1023.
constexpr unsigned KIND_SHIFT = 52;
constexpr std::uint64_t PAYLOAD_MASK = (std::uint64_t{1} << KIND_SHIFT) - 1;
// The kind says how to read the payload: a position in texts_ for text, the packed digits for
// timestamp, a position in others_ for other, and 0, 1 or 2 for false, true and null in literal.
// Two bits hold these four, so a fifth kind needs a wider layout.
enum class CodeKind : std::uint64_t { text = 0, timestamp = 1, other = 2, literal = 3 };

// Nothing is masked here: a payload of 2^52 or more would spill into the kind, and a field above
// 1023 loses its upper bits.
std::uint64_t make_code(std::uint32_t field, CodeKind kind, std::uint64_t payload) {
    return std::uint64_t{field} << FIELD_SHIFT | static_cast<std::uint64_t>(kind) << KIND_SHIFT | payload;
}
std::uint32_t field_of(std::uint64_t code) { return static_cast<std::uint32_t>(code >> FIELD_SHIFT); }
CodeKind kind_of(std::uint64_t code) { return static_cast<CodeKind>((code >> KIND_SHIFT) & 3); }
std::uint64_t payload_of(std::uint64_t code) { return code & PAYLOAD_MASK; }

// "YYYY-MM-DDTHH:MM:SS.mmmZ" as its digit groups, each in a fixed width of bits; a text of any other shape,
// or with a group too large for its bits, is kept as a text. Unpacking writes the same digits back, so the
// text round-trips byte for byte.
constexpr std::string_view STAMP_SHAPE = "0000-00-00T00:00:00.000Z";
// One run of digits: where it starts in the text, how many digits it has, and how many bits its
// number gets.
struct StampGroup {
    std::size_t at;
    std::size_t digits;
    unsigned bits;
};
// Four digits fit 14 bits (9999 is below 16384) and three fit 10 (999 is below 1024), but two
// digits can be too large for theirs: a month of 15 fits 4 bits and one of 16 doesn't.
constexpr std::array<StampGroup, 7> STAMP_GROUPS{
    {{0, 4, 14}, {5, 2, 4}, {8, 2, 5}, {11, 2, 5}, {14, 2, 6}, {17, 2, 6}, {20, 3, 10}}};
// The groups take 50 bits together, which leaves the kind and field bits of a code untouched.
static_assert(14 + 4 + 5 + 5 + 6 + 6 + 10 <= KIND_SHIFT);

// Checks the shape first, so the second loop can subtract '0' without looking. There is no
// calendar check: month 13 packs, as it fits its bits and comes back unchanged, while month 99
// makes the text stay a text.
std::optional<std::uint64_t> pack_timestamp(std::string_view text) {
    if (text.size() != STAMP_SHAPE.size()) return std::nullopt;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        // A '0' in the shape stands for any digit; every other character has to match exactly.
        if (STAMP_SHAPE[i] == '0' ? !digit : text[i] != STAMP_SHAPE[i]) return std::nullopt;
    }
    std::uint64_t packed = 0;
    for (const auto& group : STAMP_GROUPS) {
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < group.digits; ++i)
            number = number * 10 + static_cast<unsigned>(text[group.at + i] - '0');
        if (number >> group.bits != 0) return std::nullopt;
        // Each group pushes the earlier ones up, so the last group ends in the lowest bits and
        // unpacking has to start from it.
        packed = packed << group.bits | number;
    }
    return packed;
}

// Fills exactly the 24 characters of the shape, with no terminating zero. The shape is copied in
// first for its separators, then the digits are written over its zeros.
void unpack_timestamp(std::uint64_t packed, char (&out)[24]) {
    std::copy(STAMP_SHAPE.begin(), STAMP_SHAPE.end(), out);
    for (auto group = STAMP_GROUPS.rbegin(); group != STAMP_GROUPS.rend(); ++group) {
        std::uint64_t number = packed & ((std::uint64_t{1} << group->bits) - 1);
        packed >>= group->bits;
        // Writes from the right for the full width, so leading zeros come back: 7 milliseconds
        // become 007.
        for (std::size_t i = group->digits; i > 0; --i) {
            out[group->at + i - 1] = static_cast<char>('0' + number % 10);
            number /= 10;
        }
    }
}

// The values are static because a MemberView keeps a pointer to what it gets. The payload numbers
// are those code_of gives out.
const json::value& literal(std::uint64_t payload) {
    static const json::value FALSE_VALUE(false);
    static const json::value TRUE_VALUE(true);
    static const json::value NULL_VALUE(nullptr);
    return payload == 0 ? FALSE_VALUE : payload == 1 ? TRUE_VALUE : NULL_VALUE;
}

}  // namespace

// Borrows the characters: the text has to outlive the view.
MemberView MemberView::of_text(std::string_view text) {
    MemberView out;
    out.kind_ = Kind::text;
    out.text_ = text;
    return out;
}

// A null pointer gives the default view, whereas a JSON null is a value of kind other. A string
// becomes a text view, so text() finds it whichever way the view was made.
MemberView MemberView::of_value(const json::value* value) {
    MemberView out;
    if (value == nullptr) return out;
    if (const auto* text = value->if_string()) return of_text(*text);
    out.kind_ = Kind::other;
    out.other_ = value;
    return out;
}

// Unlike the other views this one holds its characters itself, as the store has only the packed
// digits.
MemberView MemberView::of_timestamp(std::uint64_t packed) {
    MemberView out;
    out.kind_ = Kind::timestamp;
    unpack_timestamp(packed, out.stamp_);
    return out;
}

// For a timestamp the result points into this view, so it must not be used after the view is gone.
std::optional<std::string_view> MemberView::text() const {
    if (kind_ == Kind::text) return text_;
    if (kind_ == Kind::timestamp) return std::string_view(stamp_, sizeof stamp_);
    return std::nullopt;
}

// An absent member and a JSON null both come out as null here; a caller that has to tell them
// apart must ask the view first.
json::value MemberView::to_json() const {
    if (const auto text = this->text()) return json::value(json::string(*text));
    return other_ != nullptr ? *other_ : json::value(nullptr);
}

// May add to texts_ or others_. Equal texts share one number, so a repeated text is stored once;
// timestamps, booleans and null fit in the code and store nothing.
std::uint64_t PackedEntries::code_of(std::uint32_t field, const json::value& value) {
    if (const auto* text = value.if_string()) {
        // Tried before the text lookup, so a string that packs takes no place in texts_.
        if (const auto stamp = pack_timestamp(*text)) return make_code(field, CodeKind::timestamp, *stamp);
        const auto known = text_codes_.find(std::string_view(*text));
        if (known != text_codes_.end()) return make_code(field, CodeKind::text, known->second);
        const auto code = static_cast<std::uint32_t>(texts_.size());
        texts_.emplace_back(*text);
        text_codes_.emplace(texts_.back(), code);
        return make_code(field, CodeKind::text, code);
    }
    if (value.is_bool()) return make_code(field, CodeKind::literal, value.get_bool() ? 1 : 0);
    if (value.is_null()) return make_code(field, CodeKind::literal, 2);
    others_.emplace_back(value, json::storage_ptr());  // not the parse's own storage, which may end first
    return make_code(field, CodeKind::other, others_.size() - 1);
}

// The position just past the last slot at or below since, dead slots counted. With sequences 3, 5
// and 8, since 5 gives 2, 4 gives 1 and 8 gives 3. The search needs slots_ in sequence order.
std::size_t PackedEntries::first_after(std::uint64_t since) const {
    return static_cast<std::size_t>(
        std::ranges::upper_bound(slots_, since, std::less<>{}, [](const Slot& slot) { return slot.seq; }) -
        slots_.begin());
}

// Looks from the id's hash onward, one bucket at a time, and stops at an empty one. A dead bucket
// is stepped over, because an id placed further along must still be found. The loop ends because
// put keeps at least half of the buckets empty.
const std::uint32_t* PackedEntries::bucket_of(std::string_view id) const {
    if (buckets_.empty()) return nullptr;
    // Works as a remainder only because the number of buckets is a power of two, which rehash
    // ensures.
    const std::size_t mask = buckets_.size() - 1;
    for (std::size_t at = std::hash<std::string_view>{}(id)&mask;; at = (at + 1) & mask) {
        const auto slot = buckets_[at];
        if (slot == NO_SLOT) return nullptr;
        if (slot != DEAD_BUCKET && id_of(slots_[slot]) == id) return &buckets_[at];
    }
}

std::uint32_t* PackedEntries::bucket_of(std::string_view id) {
    return const_cast<std::uint32_t*>(std::as_const(*this).bucket_of(id));
}

// Builds the table anew with at least 16 buckets, rounded up to a power of two: a request for 200
// gives 256. Dead buckets vanish, so the used count starts again from the live ones.
void PackedEntries::rehash(std::size_t buckets) {
    buckets_.assign(std::bit_ceil(std::max<std::size_t>(buckets, 16)), NO_SLOT);
    used_buckets_ = 0;
    const std::size_t mask = buckets_.size() - 1;
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot) {
        // An id has at most one live slot, so the live ones can be placed without comparing ids.
        if (!slots_[slot].live) continue;
        std::size_t at = std::hash<std::string_view>{}(id_of(slots_[slot])) & mask;
        while (buckets_[at] != NO_SLOT) at = (at + 1) & mask;
        buckets_[at] = slot;
        ++used_buckets_;
    }
}

// Only marks the slot, so the positions of the others and their order stay as they are. The id's
// bucket is left to the caller, who has to free it or point it to a new slot.
void PackedEntries::kill(std::uint32_t slot) {
    slots_[slot].live = false;
    --live_;
    ++dead_;
}

// Keeps the live entries only, in sequence order, and the values they still use.
void PackedEntries::pack() {
    std::vector<std::uint32_t> order;
    order.reserve(live_);
    for (std::uint32_t slot = 0; slot < slots_.size(); ++slot)
        if (slots_[slot].live) order.push_back(slot);
    std::ranges::stable_sort(order, std::less<>{}, [&](std::uint32_t slot) { return slots_[slot].seq; });
    PackedEntries packed;
    // The texts move over whole, so the numbers in text codes stay valid and only the codes of
    // kind other need a new one.
    packed.texts_ = std::move(texts_);
    packed.text_codes_ = std::move(text_codes_);
    // Sized to what is kept: the lists grew by doubling while they filled.
    std::size_t id_bytes = 0;
    std::size_t member_codes = 0;
    for (const auto slot : order) {
        id_bytes += slots_[slot].id_size;
        member_codes += slots_[slot].member_count;
    }
    packed.slots_.reserve(order.size());
    packed.ids_.reserve(id_bytes);
    packed.members_.reserve(member_codes);
    std::vector<std::uint64_t> codes;
    for (const auto slot : order) {
        const Slot& old = slots_[slot];
        codes.assign(members_.begin() + old.members_at, members_.begin() + old.members_at + old.member_count);
        for (auto& code : codes) {
            if (kind_of(code) != CodeKind::other) continue;
            // Values of dead entries are not moved and go away with the old lists.
            packed.others_.push_back(std::move(others_[payload_of(code)]));
            code = make_code(field_of(code), CodeKind::other, packed.others_.size() - 1);
        }
        packed.append(old.seq, id_of(old), codes);
    }
    // append doesn't touch the buckets, so the table is built once, after the last entry is in.
    packed.rehash(packed.live_ * 2);
    *this = std::move(packed);
}

// Adds a live slot at the end and nothing more: the caller sees to the sequence order and to the
// id's bucket. Positions are held in 32 bits and the member count in 16.
void PackedEntries::append(std::uint64_t seq, std::string_view id, const std::vector<std::uint64_t>& codes) {
    Slot slot;
    slot.seq = seq;
    slot.id_at = static_cast<std::uint32_t>(ids_.size());
    slot.id_size = static_cast<std::uint32_t>(id.size());
    slot.members_at = static_cast<std::uint32_t>(members_.size());
    slot.member_count = static_cast<std::uint16_t>(codes.size());
    slot.live = true;
    ids_.insert(ids_.end(), id.begin(), id.end());
    members_.insert(members_.end(), codes.begin(), codes.end());
    slots_.push_back(slot);
    ++live_;
}

// Replaces the id's entry if it has one. The old slot is only marked dead, and its space comes
// back with a later pack().
void PackedEntries::put(const SelectorIndexEntry& entry) {
    std::vector<std::uint64_t> codes;
    codes.reserve(entry.members.size());
    for (const auto& [field, value] : entry.members) codes.push_back(code_of(field, value));

    // Another document's entry at the same sequence gives way, as the feed holds one change per sequence.
    const auto at_seq = first_after(entry.seq);
    // Slots have strictly rising sequences between calls, so just the one before at_seq can hold
    // this sequence.
    if (at_seq > 0 && slots_[at_seq - 1].seq == entry.seq && slots_[at_seq - 1].live) {
        const auto slot = static_cast<std::uint32_t>(at_seq - 1);
        *bucket_of(id_of(slots_[slot])) = DEAD_BUCKET;
        kill(slot);
    }
    // Read before append changes the last slot. An equal sequence also counts as out of order, so
    // the slot killed above is packed away and the sequences stay strictly rising.
    const bool in_order = slots_.empty() || slots_.back().seq < entry.seq;
    const auto new_slot = static_cast<std::uint32_t>(slots_.size());
    // Looked up after the bucket above was given up, so the same id at the same sequence is
    // treated as new. The pointer stays good over append, which leaves buckets_ alone.
    std::uint32_t* bucket = bucket_of(entry.id);
    if (bucket != nullptr) {
        kill(*bucket);
    }
    append(entry.seq, entry.id, codes);
    if (bucket != nullptr) {
        *bucket = new_slot;  // the bucket stays the id's
    } else if ((used_buckets_ + 1) * 2 > buckets_.size()) {
        // The slot is already appended, so rehash places it too. With 16 buckets and 8 used, a
        // ninth id makes 18, more than 16, and nine live entries get 32 buckets. The first put
        // comes this way as well, since the table is still empty.
        rehash(live_ * 2);
    } else {
        const std::size_t mask = buckets_.size() - 1;
        std::size_t at = std::hash<std::string_view>{}(entry.id) & mask;
        while (buckets_[at] != NO_SLOT && buckets_[at] != DEAD_BUCKET) at = (at + 1) & mask;
        // A dead bucket was counted when it was first filled, so using it again adds nothing.
        if (buckets_[at] == NO_SLOT) ++used_buckets_;
        buckets_[at] = new_slot;
    }
    // A sequence below the last one only comes from a feed read again from further back: sort once.
    if (!in_order || (dead_ > live_ && dead_ > 4096)) pack();
}

// Drops the entries up to and including seq. The slots are renumbered at the end even if none was
// dropped, so a Ref from before the call no longer holds.
void PackedEntries::drop_through(std::uint64_t seq) {
    const auto end = first_after(seq);
    for (std::uint32_t slot = 0; slot < end; ++slot) {
        if (!slots_[slot].live) continue;
        *bucket_of(id_of(slots_[slot])) = DEAD_BUCKET;
        kill(slot);
    }
    pack();
}

// The Ref holds a slot number and no copy, so it is good only until the store changes.
std::optional<PackedEntries::Ref> PackedEntries::find(std::string_view id) const {
    const auto* bucket = bucket_of(id);
    if (bucket == nullptr) return std::nullopt;
    return Ref(this, *bucket);
}

// An unknown id changes nothing.
void PackedEntries::erase(std::string_view id) {
    auto* bucket = bucket_of(id);
    if (bucket == nullptr) return;
    kill(*bucket);
    *bucket = DEAD_BUCKET;
    // Both bounds have to be passed: 5000 dead beside 4000 live are packed, 3000 dead beside 10
    // live are left.
    if (dead_ > live_ && dead_ > 4096) pack();
}

std::optional<std::uint64_t> PackedEntries::seq_of(std::string_view id) const {
    const auto* bucket = bucket_of(id);
    if (bucket == nullptr) return std::nullopt;
    return slots_[*bucket].seq;
}

// Copies the entry out, values included, so the result stays good when the store changes. A
// sequence with no slot, or with a dead one, gives nothing.
std::optional<SelectorIndexEntry> PackedEntries::at_seq(std::uint64_t seq) const {
    const auto after = first_after(seq);
    if (after == 0 || slots_[after - 1].seq != seq || !slots_[after - 1].live) return std::nullopt;
    const Ref ref(this, static_cast<std::uint32_t>(after - 1));
    SelectorIndexEntry out;
    out.seq = seq;
    out.id = std::string(ref.entry_id());
    const Slot& slot = slots_[after - 1];
    for (std::uint32_t n = 0; n < slot.member_count; ++n) {
        const auto field = field_of(members_[slot.members_at + n]);
        out.members.emplace_back(field, ref.view(field).to_json());
    }
    return out;
}

std::uint64_t PackedEntries::Ref::seq() const { return store_->slots_[slot_].seq; }

// Points into the store's own characters, so a later put or pack can leave it dangling.
std::string_view PackedEntries::Ref::entry_id() const { return store_->id_of(store_->slots_[slot_]); }

// Goes through the entry's few codes until one names the field. A text or other view points into
// the store, so it must not outlive a change there, while a timestamp view stands on its own.
MemberView PackedEntries::Ref::view(std::size_t field) const {
    const Slot& slot = store_->slots_[slot_];
    for (std::uint32_t n = 0; n < slot.member_count; ++n) {
        const auto code = store_->members_[slot.members_at + n];
        if (field_of(code) != field) continue;
        switch (kind_of(code)) {
            case CodeKind::text:
                return MemberView::of_text(store_->texts_[payload_of(code)]);
            case CodeKind::timestamp:
                return MemberView::of_timestamp(payload_of(code));
            case CodeKind::other:
                return MemberView::of_value(&store_->others_[payload_of(code)]);
            case CodeKind::literal:
                return MemberView::of_value(&literal(payload_of(code)));
        }
    }
    // The entry has no code for this field: the default view is returned, not a JSON null.
    return MemberView{};
}

}  // namespace dorvikdb::changes
