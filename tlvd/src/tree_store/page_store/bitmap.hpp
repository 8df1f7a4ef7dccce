// Flat and hierarchical bitmaps. In a BitTree a set bit means "not available"; an upper level bit
// is set exactly when the 64 bits it stands for are all set, so the lowest clear leaf is found
// with one word test per level.
// Both records are laid out in allocator_format.hpp.
#pragma once

#include "error.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace tlvd {

class WordBitmap {
public:
    WordBitmap(uint32_t len, bool full);

    uint32_t len() const { return len_; }
    bool get(uint32_t i) const;
    void set(uint32_t i);
    void clear(uint32_t i);
    const std::vector<uint64_t>& words() const { return words_; }
    std::vector<uint64_t>& words_mut() { return words_; }

    size_t serialized_size() const { return 4 + 8 * words_.size(); }
    void to_bytes(std::vector<uint8_t>& out) const;
    static StorageResult<WordBitmap> from_bytes(std::span<const uint8_t> bytes);
    bool operator==(const WordBitmap&) const = default;

private:
    WordBitmap() = default;
    uint32_t len_ = 0;
    std::vector<uint64_t> words_;
};

class BitTree {
public:
    explicit BitTree(uint32_t capacity);  // every bit set

    bool get(uint32_t i) const;
    void set(uint32_t i);
    void clear(uint32_t i);
    std::optional<uint32_t> find_first_unset() const;
    uint32_t capacity() const { return levels_.back().len(); }
    uint32_t get_height() const { return static_cast<uint32_t>(levels_.size()); }
    // True when some leaf word has a clear bit.
    bool any_unset() const { return levels_.front().words()[0] != ~uint64_t{0}; }
    const WordBitmap& leaf() const { return levels_.back(); }
    // Whether every upper level says exactly what the leaves below it hold; a lookup trusts them.
    bool levels_consistent() const;

    static size_t serialized_size_for(uint32_t capacity);
    size_t serialized_size() const;
    void to_bytes(std::vector<uint8_t>& out) const;
    static StorageResult<BitTree> from_bytes(std::span<const uint8_t> bytes);
    bool operator==(const BitTree&) const = default;

private:
    BitTree() = default;
    void update_upper(uint32_t i, bool full);
    std::vector<WordBitmap> levels_;  // root first, leaf last
};

}  // namespace tlvd
