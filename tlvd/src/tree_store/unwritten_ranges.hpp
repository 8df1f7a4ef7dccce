// The parts of the file that the store's own growth added and that nothing has written since. They
// read as zeros, but a file system keeps no blocks for them: the sync after the first write into
// one also writes the new block allocation, which makes a small commit cost about twice as much.
// Writing their zeros ahead of the pages, a chunk at a time, lets the commits after it overwrite
// blocks the file already has. Zeros written there change no byte of the file, at no moment of a
// crash.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

namespace tlvd {

class UnwrittenRanges {
public:
    // Bytes to write at an offset.
    using Piece = std::pair<uint64_t, std::span<const uint8_t>>;

    // Zeros written after the last page a write puts into a range, and the widest gap below a page
    // that is filled: a share of the offset, between a floor and a cap, so that a small file takes
    // few fills and a large one no long one. A page farther into a range is written alone (the
    // allocator puts some pages at the top of a grown region).
    static constexpr uint64_t MIN_AHEAD = uint64_t{1} << 20;
    static constexpr uint64_t MAX_AHEAD = uint64_t{4} << 20;
    static constexpr uint64_t AHEAD_SHARE = 16;
    static uint64_t ahead_bytes(uint64_t offset);

    // The file went from old_len to new_len by the owner's own change of its length.
    void resized(uint64_t old_len, uint64_t new_len);

    // Adds to `pieces` (which must not overlap) zeros for the gaps below them within a range and,
    // with `ahead`, for a chunk after the last of them in each range they reach into.
    void add_zeros(std::vector<Piece>& pieces, bool ahead) const;
    // Once `pieces` are written.
    void mark_written(const std::vector<Piece>& pieces);

    bool empty() const { return ranges_.empty(); }

private:
    std::map<uint64_t, uint64_t> ranges_;  // start to end; disjoint, in the file
    std::optional<uint64_t> len_;          // the file's length as the last resize left it
};

}  // namespace tlvd
