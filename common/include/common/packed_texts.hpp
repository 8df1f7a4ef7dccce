// Maps and sets of texts for entries that mostly stay once written, such as one per check of a year: the bulk
// sits sorted in one buffer with a few bytes beside each text, the entries added since in a small tree until
// they are enough to merge in. A tree node per entry would cost four to five times the text.
#pragma once

#include <algorithm>
#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

// Texts one after another as `length:text`: a long list kept as one text, read back without a parse per entry
// and whatever the texts hold.
inline void append_length_prefixed(std::string& out, std::string_view text) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, text.size()).ptr;
    out.append(digits, end);
    out.push_back(':');
    out.append(text);
}
// The digits and `:` at the front of `text` as a count, and how many characters they take; none when there are no
// digits, more than a count holds, or no `:` after them. Read by hand: the lists hold tens of thousands.
inline std::optional<std::pair<size_t, size_t>> count_before_colon(std::string_view text) {
    constexpr size_t MOST_DIGITS = 18;  // below SIZE_MAX whatever they are
    size_t count = 0;
    size_t at = 0;
    for (; at < text.size() && at <= MOST_DIGITS && text[at] >= '0' && text[at] <= '9'; ++at)
        count = count * 10 + static_cast<size_t>(text[at] - '0');
    if (at == 0 || at > MOST_DIGITS || at == text.size() || text[at] != ':') return std::nullopt;
    return std::pair{count, at + 1};
}
// The `length:text` at the front of `rest`, taken off it; none, `rest` left as it was, when it is not one.
inline std::optional<std::string_view> take_length_prefixed(std::string_view& rest) {
    const auto length = count_before_colon(rest);
    if (!length || length->first > rest.size() - length->second) return std::nullopt;
    const std::string_view text = rest.substr(length->second, length->first);
    rest.remove_prefix(length->second + length->first);
    return text;
}

// Texts in ascending order one after another, each as the count of leading bytes it shares with the one before,
// `:`, and the rest as `length:text`: sorted ids, which share much of their start, kept in a fraction of their
// length.
inline void append_front_coded(std::string& out, std::string_view previous, std::string_view text) {
    const auto shared = static_cast<size_t>(std::ranges::mismatch(previous, text).in1 - previous.begin());
    char digits[24];
    out.append(digits, std::to_chars(digits, digits + sizeof digits, shared).ptr);
    out.push_back(':');
    append_length_prefixed(out, text.substr(shared));
}
// The entry at the front of `rest` as it stands, taken off it: how much it shares with the text before, and the
// rest of it; none, `rest` left as it was, when it is not one.
struct FrontCodedParts {
    size_t shared = 0;
    std::string_view tail;
};
inline std::optional<FrontCodedParts> take_front_coded_parts(std::string_view& rest) {
    const auto shared = count_before_colon(rest);
    if (!shared) return std::nullopt;
    std::string_view after = rest.substr(shared->second);
    const auto tail = take_length_prefixed(after);
    if (!tail) return std::nullopt;
    rest = after;
    return FrontCodedParts{.shared = shared->first, .tail = *tail};
}
// The entry at the front of `rest` made into the text it stands for from `text`, the one before it (empty for the
// first); false, both left as they were, when it is not one.
inline bool take_front_coded_entry(std::string_view& rest, std::string& text) {
    std::string_view at = rest;
    const auto parts = take_front_coded_parts(at);
    if (!parts || parts->shared > text.size()) return false;
    text.resize(parts->shared);
    text.append(parts->tail);
    rest = at;
    return true;
}

template <class Value>
class PackedTextMap {
public:
    const Value* find(std::string_view key) const {
        if (const auto it = recent_.find(key); it != recent_.end()) return &it->second;
        const size_t at = packed_at(key);
        return at == NONE ? nullptr : &values_[at];
    }
    Value* find(std::string_view key) { return const_cast<Value*>(std::as_const(*this).find(key)); }
    bool contains(std::string_view key) const { return find(key) != nullptr; }

    // Adds `key` with `value` or gives an existing one `value`; true when it was not there.
    bool insert_or_assign(std::string_view key, Value value) {
        if (Value* held = find(key)) {
            *held = std::move(value);
            return false;
        }
        add(key, std::move(value));
        return true;
    }
    // Adds `key` with `value` unless it is there; true when it was not.
    bool insert(std::string_view key, Value value) {
        // A key after every one held (a list read in order) is new: no search for it.
        if (!appends(key) && contains(key)) return false;
        add(key, std::move(value));
        return true;
    }
    bool erase(std::string_view key) {
        if (const auto it = recent_.find(key); it != recent_.end()) {
            recent_.erase(it);
            return true;
        }
        const size_t at = packed_at(key);
        if (at == NONE) return false;
        erased_[at] = true;
        --live_packed_;
        return true;
    }
    size_t size() const { return live_packed_ + recent_.size(); }
    bool empty() const { return size() == 0; }
    void clear() { *this = PackedTextMap(); }

    // Fills an empty map from a whole list of append_front_coded entries in strictly ascending byte order, each key
    // with a default value: one pass over the text, no search or merge per key. False, the map left empty, when
    // the list is damaged or out of order, or the map holds entries.
    bool take_front_coded(std::string_view entries) {
        if (!empty() || !ends_.empty()) return false;
        // Weighed first, so the keys are made straight in a buffer that never moves.
        size_t total = 0;
        size_t count = 0;
        size_t last_size = 0;
        for (std::string_view rest = entries; !rest.empty(); ++count) {
            const auto entry = take_front_coded_parts(rest);
            if (!entry || entry->shared > last_size) return false;
            last_size = entry->shared + entry->tail.size();
            total += last_size;
            if (total > UINT32_MAX) return false;
        }
        blob_.resize(total);
        ends_.reserve(count);
        char* const out = blob_.data();
        size_t last_begin = 0;
        size_t begin = 0;
        for (std::string_view rest = entries; !rest.empty();) {
            const auto entry = take_front_coded_parts(rest);
            // Ascending: the shared part is the same, so the rest decides.
            const std::string_view last_rest(out + last_begin + entry->shared, begin - last_begin - entry->shared);
            if (!ends_.empty() && !(last_rest < entry->tail)) {
                clear();
                return false;
            }
            std::memcpy(out + begin, out + last_begin, entry->shared);  // the key before ends where this begins
            std::memcpy(out + begin + entry->shared, entry->tail.data(), entry->tail.size());
            last_begin = begin;
            begin += entry->shared + entry->tail.size();
            ends_.push_back(static_cast<uint32_t>(begin));
        }
        values_.resize(ends_.size());
        erased_.assign(ends_.size(), false);
        live_packed_ = ends_.size();
        return true;
    }

    // Calls `visit(key, value)` for every entry in byte order of the keys.
    template <class Visit>
    void for_each(Visit&& visit) const {
        auto recent = recent_.begin();
        for (size_t at = 0; at < ends_.size(); ++at) {
            if (erased_[at]) continue;
            const std::string_view key = key_at(at);
            for (; recent != recent_.end() && std::string_view(recent->first) < key; ++recent)
                visit(std::string_view(recent->first), recent->second);
            visit(key, values_[at]);
        }
        for (; recent != recent_.end(); ++recent) visit(std::string_view(recent->first), recent->second);
    }

    // Merges the recent entries into the sorted buffer and drops the erased ones.
    void pack() {
        if (recent_.empty() && live_packed_ == ends_.size()) return;
        PackedTextMap merged;
        merged.blob_.reserve(blob_.size() + recent_.size() * 24);
        merged.ends_.reserve(size());
        merged.values_.reserve(size());
        merged.erased_.reserve(size());
        for_each([&](std::string_view key, const Value& value) { merged.append(key, value); });
        merged.blob_.shrink_to_fit();
        *this = std::move(merged);
    }

private:
    static constexpr size_t NONE = SIZE_MAX;

    std::string_view key_at(size_t at) const {
        const uint32_t begin = at == 0 ? 0 : ends_[at - 1];
        return std::string_view(blob_).substr(begin, ends_[at] - begin);
    }
    // The first packed entry whose key is not before `key`, erased or not.
    size_t packed_lower(std::string_view key) const {
        size_t low = 0;
        size_t high = ends_.size();
        while (low < high) {
            const size_t middle = low + (high - low) / 2;
            if (key_at(middle) < key) {
                low = middle + 1;
            } else {
                high = middle;
            }
        }
        return low;
    }
    size_t packed_at(std::string_view key) const {
        const size_t at = packed_lower(key);
        if (at == ends_.size() || erased_[at] || key_at(at) != key) return NONE;
        return at;
    }
    // Ahead of every packed key: straight into the buffer (a list read in order never passes through the tree).
    void append(std::string_view key, Value value) {
        if (blob_.size() + key.size() > UINT32_MAX) throw std::length_error("PackedTextMap: too much text");
        blob_.append(key);
        ends_.push_back(static_cast<uint32_t>(blob_.size()));
        values_.push_back(std::move(value));
        erased_.push_back(false);
        ++live_packed_;
    }
    bool appends(std::string_view key) const {
        return recent_.empty() && (ends_.empty() || key_at(ends_.size() - 1) < key);
    }
    void add(std::string_view key, Value value) {
        if (appends(key)) {
            append(key, std::move(value));
            return;
        }
        if (const size_t at = packed_lower(key); at < ends_.size() && key_at(at) == key) {  // erased: back in place
            erased_[at] = false;
            values_[at] = std::move(value);
            ++live_packed_;
            return;
        }
        recent_.emplace(std::string(key), std::move(value));
        if (recent_.size() >= std::max<size_t>(64, ends_.size() / 16)) pack();
    }

    std::string blob_;
    std::vector<uint32_t> ends_;  // where each packed key ends in blob_, in byte order of the keys
    std::vector<Value> values_;
    std::vector<bool> erased_;
    size_t live_packed_ = 0;
    std::map<std::string, Value, std::less<>> recent_;
};

// A set of texts in the same form.
class PackedTextSet {
public:
    bool contains(std::string_view text) const { return map_.contains(text); }
    bool insert(std::string_view text) { return map_.insert(text, {}); }
    bool erase(std::string_view text) { return map_.erase(text); }
    bool take_front_coded(std::string_view entries) { return map_.take_front_coded(entries); }
    size_t size() const { return map_.size(); }
    bool empty() const { return map_.empty(); }
    void clear() { map_.clear(); }
    template <class Visit>
    void for_each(Visit&& visit) const {
        map_.for_each([&](std::string_view text, const Empty&) { visit(text); });
    }
    std::vector<std::string> list() const {
        std::vector<std::string> out;
        out.reserve(size());
        for_each([&](std::string_view text) { out.emplace_back(text); });
        return out;
    }

private:
    struct Empty {};
    PackedTextMap<Empty> map_;
};

}  // namespace common
