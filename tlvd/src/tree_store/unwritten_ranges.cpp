/*
 * Keeps a map of byte ranges that growth added and nothing has written, and plans zero writes for
 * them. Resizes add or trim ranges, add_zeros only extends the caller's list and leaves the map
 * alone, and mark_written takes the written bytes out. The zeros therefore count as written only
 * if they are in the list passed to mark_written.
 */
#include "tree_store/unwritten_ranges.hpp"

#include <algorithm>
#include <array>

namespace tlvd {

namespace {

constexpr uint64_t ZERO_BLOCK = uint64_t{64} << 10;
// Static storage keeps the spans in the planned pieces valid after the call that made them.
const std::array<uint8_t, ZERO_BLOCK> ZEROS{};

void push_zeros(std::vector<UnwrittenRanges::Piece>& pieces, uint64_t from, uint64_t to) {
    while (from < to) {
        const uint64_t n = std::min(to - from, ZERO_BLOCK);
        pieces.emplace_back(from, std::span<const uint8_t>(ZEROS.data(), n));
        from += n;
    }
}

}  // namespace

uint64_t UnwrittenRanges::ahead_bytes(uint64_t offset) {
    // Rounded down to whole 64 KiB blocks: offset 0 gives 1 MiB, 40 MiB gives 2.5 MiB, and from 64
    // MiB on it stays 4 MiB.
    return std::clamp(offset / AHEAD_SHARE, MIN_AHEAD, MAX_AHEAD) / ZERO_BLOCK * ZERO_BLOCK;
}

void UnwrittenRanges::resized(uint64_t old_len, uint64_t new_len) {
    // A length that changed some other way says nothing certain about the bytes before it.
    if (len_ && *len_ != old_len) ranges_.clear();
    len_ = new_len;
    if (new_len > old_len) {
        // Growth that continues the last range extends it, so neither gaps nor the chunk ahead
        // stop at the old length.
        if (!ranges_.empty() && std::prev(ranges_.end())->second == old_len) {
            std::prev(ranges_.end())->second = new_len;
        } else {
            ranges_.emplace(old_len, new_len);
        }
        return;
    }
    while (!ranges_.empty() && std::prev(ranges_.end())->first >= new_len) ranges_.erase(std::prev(ranges_.end()));
    if (!ranges_.empty()) {
        auto& end = std::prev(ranges_.end())->second;
        end = std::min(end, new_len);
    }
}

void UnwrittenRanges::add_zeros(std::vector<Piece>& pieces, bool ahead) const {
    if (ranges_.empty()) return;
    std::vector<std::pair<uint64_t, uint64_t>> spans;
    spans.reserve(pieces.size());
    for (const auto& [offset, bytes] : pieces) spans.emplace_back(offset, offset + bytes.size());
    std::sort(spans.begin(), spans.end());
    std::vector<Piece> zeros;
    size_t i = 0;
    for (const auto& [start, end] : ranges_) {
        while (i < spans.size() && spans[i].second <= start) ++i;
        if (i == spans.size()) break;
        if (spans[i].first >= end) continue;
        uint64_t low = start;  // the range's first byte that stays unwritten so far
        while (i < spans.size() && spans[i].first < end) {
            const auto [from, to] = spans[i];
            // With range 0 to 1 MiB and a piece at 8192 to 12288, this fills 0 to 8192, and low
            // moves to 12288.
            if (from > low && from - low <= ahead_bytes(low)) push_zeros(zeros, low, from);
            low = std::max(low, std::min(to, end));
            if (to > end) break;  // it reaches into the next range too
            ++i;
        }
        if (ahead) push_zeros(zeros, low, std::min(end, low + ahead_bytes(low)));
    }
    pieces.insert(pieces.end(), zeros.begin(), zeros.end());
}

void UnwrittenRanges::mark_written(const std::vector<Piece>& pieces) {
    for (const auto& [offset, bytes] : pieces) {
        const uint64_t to = offset + bytes.size();
        // The range before the first one starting past the offset may still cover it, hence the
        // step back.
        auto it = ranges_.upper_bound(offset);
        if (it != ranges_.begin()) --it;
        while (it != ranges_.end() && it->first < to) {
            const auto [start, end] = *it;
            if (end <= offset) {
                ++it;
                continue;
            }
            it = ranges_.erase(it);
            // Writing 40 to 60 into range 0 to 100 leaves 0 to 40 and 60 to 100.
            if (start < offset) ranges_.emplace(start, offset);
            if (end > to) {
                ranges_.emplace(to, end);
                break;
            }
        }
    }
}

}  // namespace tlvd
