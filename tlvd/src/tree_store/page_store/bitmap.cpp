/*
 * Keeps bits in flat bitmaps and stacks such bitmaps into a tree that finds the lowest clear bit
 * without scanning them all. Bit b of one level tells whether word b of the level below is all
 * ones, so a changed leaf bit is carried up to the root, and a search follows clear bits down.
 * Both forms append themselves to a byte vector as records, and reading a record back checks its
 * lengths and returns an error on a mismatch.
 */
#include "tree_store/page_store/bitmap.hpp"

#include "tree_store/page_store/allocator_format.hpp"
#include "tree_store/page_store/base.hpp"

#include <common/try.hpp>

#include <bit>
#include <limits>

namespace tlvd {

namespace af = allocator_format;

namespace {
constexpr uint64_t ALL = ~uint64_t{0};
uint32_t words_for(uint32_t bits) { return (bits + 63) / 64; }
}  // namespace

// A full bitmap also has ones past len in its last word. BitTree relies on this: with 70 bits,
// bits 70 to 127 stay one, so the second word can still equal ALL and a search cannot land on
// them.
WordBitmap::WordBitmap(uint32_t len, bool full) : len_(len), words_(words_for(len), full ? ALL : 0) {}

bool WordBitmap::get(uint32_t i) const {
    TLVD_ASSERT(i < len_, "bitmap index out of range");
    return (words_[i / 64] >> (i % 64)) & 1;
}

void WordBitmap::set(uint32_t i) {
    TLVD_ASSERT(i < len_, "bitmap index out of range");
    words_[i / 64] |= uint64_t{1} << (i % 64);
}

void WordBitmap::clear(uint32_t i) {
    TLVD_ASSERT(i < len_, "bitmap index out of range");
    words_[i / 64] &= ~(uint64_t{1} << (i % 64));
}

void WordBitmap::to_bytes(std::vector<uint8_t>& out) const {
    const size_t at = out.size();
    out.resize(at + serialized_size());
    // Taken after the resize, which may move the vector's storage.
    std::span<uint8_t> b(out);
    write_u32(b, at + af::BITMAP_LEN_OFFSET, len_);
    for (size_t w = 0; w < words_.size(); ++w)
        write_u64(b, at + af::BITMAP_WORDS_OFFSET + af::BITMAP_WORD_SIZE * w, words_[w]);
}

StorageResult<WordBitmap> WordBitmap::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < af::BITMAP_WORDS_OFFSET || (bytes.size() - af::BITMAP_WORDS_OFFSET) % af::BITMAP_WORD_SIZE != 0)
        return corrupted("Bitmap record has a bad length");
    WordBitmap bm;
    bm.len_ = read_u32(bytes, af::BITMAP_LEN_OFFSET);
    const size_t words = (bytes.size() - af::BITMAP_WORDS_OFFSET) / af::BITMAP_WORD_SIZE;
    // 200 bits need 4 words, hence a record of 4 + 32 = 36 bytes.
    if (words != words_for(bm.len_)) return corrupted("Bitmap record length does not match its bit count");
    bm.words_.resize(words);
    for (size_t w = 0; w < words; ++w)
        bm.words_[w] = read_u64(bytes, af::BITMAP_WORDS_OFFSET + af::BITMAP_WORD_SIZE * w);
    return bm;
}

// Every bit starts set, so an index must be cleared before a search can find it. Levels are built
// from the leaves up, then reversed: 5000 bits give 79, then 2, and are kept as 2, 79, 5000.
BitTree::BitTree(uint32_t capacity) {
    std::vector<WordBitmap> rev;
    uint32_t bits = capacity;
    rev.emplace_back(bits, true);
    while (bits > 64) {
        bits = words_for(bits);
        rev.emplace_back(bits, true);
    }
    levels_.assign(rev.rbegin(), rev.rend());
}

bool BitTree::get(uint32_t i) const { return levels_.back().get(i); }

void BitTree::set(uint32_t i) {
    WordBitmap& leaf = levels_.back();
    leaf.set(i);
    update_upper(i, leaf.words()[i / 64] == ALL);
}

void BitTree::clear(uint32_t i) {
    levels_.back().clear(i);
    update_upper(i, false);
}

// Bit 4200 has its parents at 65 and then 1. A parent is set only while the word below it is all
// ones; from the first word with a gap upward, parents are cleared.
void BitTree::update_upper(uint32_t i, bool full) {
    uint32_t p = i;
    for (size_t level = levels_.size() - 1; level-- > 0;) {
        p /= 64;
        WordBitmap& bm = levels_[level];
        if (full) {
            bm.set(p);
            full = bm.words()[p / 64] == ALL;
        } else {
            bm.clear(p);
        }
    }
}

// With 200 bits, a root whose lowest clear bit is 2 leads to leaf word 2; if that word starts with
// five ones, the result is 2 * 64 + 5 = 133.
std::optional<uint32_t> BitTree::find_first_unset() const {
    const uint64_t root = levels_.front().words()[0];
    if (root == ALL) return std::nullopt;
    uint32_t x = static_cast<uint32_t>(std::countr_one(root));
    for (size_t level = 1; level < levels_.size(); ++level) {
        x = x * 64 + static_cast<uint32_t>(std::countr_one(levels_[level].words()[x]));
    }
    return x;
}

// Rebuilds the upper levels from the leaf bits alone and compares, since from_bytes checks only
// the level sizes.
bool BitTree::levels_consistent() const {
    BitTree rebuilt(capacity());
    for (uint32_t i = 0; i < capacity(); ++i) {
        if (!get(i)) rebuilt.clear(i);
    }
    return rebuilt == *this;
}

// Must agree with serialized_size without building a tree: 200 bits take 4 + 40 + 16 = 60 bytes.
size_t BitTree::serialized_size_for(uint32_t capacity) {
    size_t total = af::BIT_TREE_ENDS_OFFSET;
    uint32_t bits = capacity;
    while (true) {
        total += af::END_OFFSET_SIZE + af::BITMAP_WORDS_OFFSET + af::BITMAP_WORD_SIZE * size_t{words_for(bits)};
        if (bits <= 64) break;
        bits = words_for(bits);
    }
    return total;
}

size_t BitTree::serialized_size() const {
    size_t total = af::bit_tree_header_size(levels_.size());
    for (const auto& l : levels_) total += l.serialized_size();
    return total;
}

void BitTree::to_bytes(std::vector<uint8_t>& out) const {
    const size_t start = out.size();
    const size_t header = af::bit_tree_header_size(levels_.size());
    out.resize(start + header);
    write_u32(std::span<uint8_t>(out), start + af::BIT_TREE_HEIGHT_OFFSET, static_cast<uint32_t>(levels_.size()));
    // Ends count from the record's start, header included: for 200 bits the header is 12 and the
    // ends are 24 and 60.
    size_t end = header;
    for (size_t i = 0; i < levels_.size(); ++i) {
        end += levels_[i].serialized_size();
        TLVD_ASSERT(end <= std::numeric_limits<uint32_t>::max(), "bit tree record too long");
        write_u32(std::span<uint8_t>(out), start + af::BIT_TREE_ENDS_OFFSET + af::END_OFFSET_SIZE * i,
                  static_cast<uint32_t>(end));
    }
    TLVD_ASSERT(out.size() - start == header, "bit tree header length");
    for (const auto& l : levels_) l.to_bytes(out);
}

StorageResult<BitTree> BitTree::from_bytes(std::span<const uint8_t> bytes) {
    if (bytes.size() < af::BIT_TREE_ENDS_OFFSET) return corrupted("Bit tree record too short");
    const uint32_t height = read_u32(bytes, af::BIT_TREE_HEIGHT_OFFSET);
    if (height == 0 || height > 8 || bytes.size() < af::bit_tree_header_size(height)) {
        return corrupted("Bit tree record has a bad level count");
    }
    BitTree tree;
    size_t begin = af::bit_tree_header_size(height);
    for (uint32_t i = 0; i < height; ++i) {
        const size_t end = read_u32(bytes, af::BIT_TREE_ENDS_OFFSET + af::END_OFFSET_SIZE * i);
        if (end < begin || end > bytes.size()) return corrupted("Bit tree level offsets do not add up");
        TRY_ASSIGN(level, WordBitmap::from_bytes(bytes.subspan(begin, end - begin)));
        tree.levels_.push_back(std::move(level));
        begin = end;
    }
    for (size_t i = 0; i + 1 < tree.levels_.size(); ++i) {
        // A search uses a bit's index as a word index one level down, so the sizes must match.
        if (tree.levels_[i].len() != words_for(tree.levels_[i + 1].len())) {
            return corrupted("Bit tree levels do not match");
        }
    }
    // The search reads only the root's first word, so the root must have exactly one.
    if (tree.levels_.front().len() > 64 || tree.levels_.front().len() == 0) return corrupted("Bit tree root too large");
    return tree;
}

}  // namespace tlvd
