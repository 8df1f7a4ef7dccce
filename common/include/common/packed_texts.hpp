// Maps and sets of texts for entries that mostly stay once written, such as one per check of a year: the bulk
// sits sorted in one buffer with a few bytes beside each text, the entries added since in a small tree until
// they are enough to merge in. A tree node per entry would cost four to five times the text.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace common {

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
