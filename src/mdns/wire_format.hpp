// The mDNS message layout (a subset of DNS): a 12-byte header, then questions and resource records.
//   header   id:u16 flags:u16 qdcount:u16 ancount:u16 nscount:u16 arcount:u16   (big-endian)
//   question name qtype:u16 qclass:u16                        (top class bit: unicast response wanted)
//   record   name type:u16 class:u16 ttl:u32 rdlength:u16 rdata   (top class bit: cache flush)
//   name     labels of length:u8 (1..63) and bytes, ended by a zero byte or a pointer 0b11xxxxxx xxxxxxxx
// Reader, writer and tests use these names; nothing here is specific to one of them.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace tezgaro::mdns::wire {

// Header offsets.
inline constexpr size_t ID_OFFSET = 0;
inline constexpr size_t FLAGS_OFFSET = 2;
inline constexpr size_t QDCOUNT_OFFSET = 4;
inline constexpr size_t ANCOUNT_OFFSET = 6;
inline constexpr size_t NSCOUNT_OFFSET = 8;
inline constexpr size_t ARCOUNT_OFFSET = 10;
inline constexpr size_t HEADER_SIZE = 12;
static_assert(ARCOUNT_OFFSET + 2 == HEADER_SIZE);

// Header flag bits.
inline constexpr uint16_t FLAG_RESPONSE = 0x8000;       // QR
inline constexpr uint16_t FLAG_OPCODE_MASK = 0x7800;    // only opcode 0 (standard query) is read
inline constexpr uint16_t FLAG_AUTHORITATIVE = 0x0400;  // AA, set on every answer of ours
inline constexpr uint16_t FLAG_TRUNCATED = 0x0200;      // TC
inline constexpr uint16_t FLAG_RCODE_MASK = 0x000F;

// Fixed parts after a name.
inline constexpr size_t QUESTION_FIXED_SIZE = 4;  // qtype, qclass
inline constexpr size_t RECORD_FIXED_SIZE = 10;   // type, class, ttl, rdlength
inline constexpr size_t SRV_FIXED_SIZE = 6;       // priority, weight, port, then the target name
inline constexpr size_t A_SIZE = 4;

// Class field.
inline constexpr uint16_t CLASS_IN = 1;
inline constexpr uint16_t CLASS_ANY = 255;
inline constexpr uint16_t CLASS_MASK = 0x7FFF;
inline constexpr uint16_t CACHE_FLUSH_BIT = 0x8000;       // on records: replaces what the cache holds
inline constexpr uint16_t UNICAST_RESPONSE_BIT = 0x8000;  // on questions (QU)

// Record types we read and write; others are skipped by their length.
enum class RecordType : uint16_t {
    a = 1,
    ptr = 12,
    txt = 16,
    aaaa = 28,
    srv = 33,
    nsec = 47,
    any = 255,
};

// Name limits: a label is 1..63 bytes, a name at most 255 bytes on the wire (length bytes and the final zero).
inline constexpr size_t MAX_LABEL = 63;
inline constexpr size_t MAX_NAME_WIRE = 255;
inline constexpr uint8_t POINTER_TAG = 0xC0;  // the two top bits of a pointer's first byte
inline constexpr uint8_t LABEL_TAG_MASK = 0xC0;
inline constexpr uint16_t POINTER_OFFSET_MASK = 0x3FFF;
// A name may not take more jumps than this: far more than any real name needs, few enough to stop a crafted chain.
inline constexpr int MAX_POINTER_JUMPS = 16;

// TXT: each string is length-prefixed, at most 255 bytes; an empty TXT record is one zero byte.
inline constexpr size_t MAX_TXT_STRING = 255;

// Limits of one packet.
inline constexpr size_t MAX_PACKET = 9000;       // RFC 6762 §17: the largest packet we accept or build
inline constexpr size_t MAX_SEND_PACKET = 1460;  // what we put in one datagram when we can choose
inline constexpr size_t MAX_RECORDS_PER_SECTION = 512;

// mDNS transport.
inline constexpr uint16_t PORT = 5353;
inline constexpr std::string_view GROUP_V4 = "224.0.0.251";
inline constexpr int MULTICAST_TTL = 255;

// Record lifetimes (seconds): host address records and all others; goodbyes carry 0.
inline constexpr uint32_t HOST_RECORD_TTL = 120;
inline constexpr uint32_t OTHER_RECORD_TTL = 4500;
inline constexpr uint32_t GOODBYE_TTL = 0;
// Answers to legacy unicast questions carry at most this lifetime (RFC 6762 §6.7).
inline constexpr uint32_t LEGACY_UNICAST_MAX_TTL = 10;

inline constexpr std::string_view LOCAL_DOMAIN = "local.";

}  // namespace tezgaro::mdns::wire
