// Chunked messages of the 2021 protocol. Every chunk is at most 20 bytes:
//   marker 0x03 | flags | 0x00 | handle | seq | (first chunk only: length u32 LE | type u16 LE) | data
// flags: 0x01 on the first chunk, plus 0x06 on the last (0x07 alone, 0x01 first, 0x00 middle, 0x06 last).
#pragma once

#include <cstddef>
#include <cstdint>

namespace band::chunk {

inline constexpr std::size_t OFFSET_MARKER = 0;
inline constexpr std::size_t OFFSET_FLAGS = 1;
inline constexpr std::size_t OFFSET_RESERVED = 2;
inline constexpr std::size_t OFFSET_HANDLE = 3;
inline constexpr std::size_t OFFSET_SEQUENCE = 4;
inline constexpr std::size_t OFFSET_LENGTH = 5;  // first chunk only
inline constexpr std::size_t OFFSET_TYPE = 9;    // first chunk only

inline constexpr std::size_t HEADER_SIZE = 5;
inline constexpr std::size_t FIRST_HEADER_SIZE = 11;
inline constexpr std::size_t FIRST_DATA_MAX = 9;
inline constexpr std::size_t NEXT_DATA_MAX = 15;
inline constexpr std::size_t CHUNK_MAX = 20;
static_assert(OFFSET_SEQUENCE + 1 == HEADER_SIZE && OFFSET_TYPE + 2 == FIRST_HEADER_SIZE);
static_assert(FIRST_HEADER_SIZE + FIRST_DATA_MAX == CHUNK_MAX && HEADER_SIZE + NEXT_DATA_MAX == CHUNK_MAX);

inline constexpr std::uint8_t MARKER = 0x03;
inline constexpr std::uint8_t FLAG_FIRST = 0x01;
inline constexpr std::uint8_t FLAG_LAST = 0x06;

// Type of the authentication messages in both directions.
inline constexpr std::uint16_t TYPE_AUTH = 0x0082;

// The most a reassembled message may hold; a first chunk announcing more is refused.
inline constexpr std::uint32_t MESSAGE_MAX = 65536;

}  // namespace band::chunk
