/*
 * Appends a header, questions and records to one byte buffer and shortens names by pointing at
 * endings already written. Each add notes the sizes of the buffer and of the suffix list, writes
 * the whole entry, and rolls both back if a part is invalid or the result is over the limit. The
 * counts stay zero in the buffer until finish() fills them in. Entries must come in section order,
 * since a later section closes the earlier ones.
 */
#include "mdns/packet_writer.hpp"

#include <algorithm>

namespace tezgaro::mdns {

namespace {

std::string lower(std::string_view s) {
    std::string out(s);
    for (auto& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    }
    return out;
}

}  // namespace

// The header takes 12 bytes, four counts of zero included, so the first name starts at offset 12.
// A limit above MAX_PACKET is cut to it, the size read_message still accepts.
PacketWriter::PacketWriter(uint16_t id, uint16_t flags, size_t limit) : limit_(std::min(limit, wire::MAX_PACKET)) {
    bytes_.reserve(512);
    u16(id);
    u16(flags);
    for (int i = 0; i < 4; ++i) u16(0);
}

void PacketWriter::u16(uint16_t v) {
    bytes_.push_back(static_cast<uint8_t>(v >> 8));
    bytes_.push_back(static_cast<uint8_t>(v));
}

void PacketWriter::u32(uint32_t v) {
    u16(static_cast<uint16_t>(v >> 16));
    u16(static_cast<uint16_t>(v));
}

void PacketWriter::roll_back(size_t size, size_t suffixes) {
    bytes_.resize(size);
    // Suffixes go with their bytes; one left behind would let a later name point at data that is
    // gone.
    suffixes_.resize(suffixes);
}

bool PacketWriter::write_name(const Name& name) {
    size_t wire_length = 1;
    for (const auto& label : name.labels) {
        // An empty label would be written as a zero byte, which ends a name early.
        if (label.empty() || label.size() > wire::MAX_LABEL) return false;
        wire_length += label.size() + 1;
    }
    if (wire_length > wire::MAX_NAME_WIRE) return false;

    std::vector<std::string> wanted;
    wanted.reserve(name.labels.size());
    for (const auto& label : name.labels) wanted.push_back(lower(label));
    // Tries the longest ending first. After "Kasa._tezgaro-pos._tcp.local." at 12, its endings are
    // known at 12, 17, 30 and 35, so "_tezgaro-pos._tcp.local." becomes a two-byte pointer to 17.
    // A name's own endings differ in length and cannot match each other, so pointers lead back to
    // earlier names, as the reader demands.
    for (size_t i = 0; i < wanted.size(); ++i) {
        const auto tail = std::vector<std::string>(wanted.begin() + static_cast<long>(i), wanted.end());
        const auto known =
            std::find_if(suffixes_.begin(), suffixes_.end(), [&](const Suffix& s) { return s.labels == tail; });
        if (known != suffixes_.end()) {
            // The match ignores case, so the reader will see the spelling that was written first.
            u16(static_cast<uint16_t>((wire::POINTER_TAG << 8) | known->offset));
            return true;
        }
        // Only offsets a pointer can reach are remembered.
        if (bytes_.size() <= wire::POINTER_OFFSET_MASK) suffixes_.push_back({bytes_.size(), tail});
        u8(static_cast<uint8_t>(name.labels[i].size()));
        bytes_.insert(bytes_.end(), name.labels[i].begin(), name.labels[i].end());
    }
    u8(0);
    return true;
}

// May return false with part of the data already written; add_record rolls it back.
bool PacketWriter::write_rdata(const RecordData& data) {
    if (const auto* a = std::get_if<AData>(&data)) {
        bytes_.insert(bytes_.end(), a->address.begin(), a->address.end());
        return true;
    }
    if (const auto* ptr = std::get_if<PtrData>(&data)) return write_name(ptr->target);
    if (const auto* srv = std::get_if<SrvData>(&data)) {
        u16(srv->priority);
        u16(srv->weight);
        u16(srv->port);
        return write_name(srv->target);
    }
    if (const auto* txt = std::get_if<TxtData>(&data)) {
        if (txt->strings.empty()) u8(0);  // an empty TXT record is one zero byte, never no data
        for (const auto& s : txt->strings) {
            if (s.size() > wire::MAX_TXT_STRING) return false;
            u8(static_cast<uint8_t>(s.size()));
            bytes_.insert(bytes_.end(), s.begin(), s.end());
        }
        return true;
    }
    return false;  // we never send records of other types
}

bool PacketWriter::add_question(const Question& q) {
    // Questions come before any record.
    if (counts_[1] || counts_[2] || counts_[3]) return false;
    const size_t size = bytes_.size(), suffixes = suffixes_.size();
    if (!write_name(q.name)) return roll_back(size, suffixes), false;
    u16(q.type);
    u16(static_cast<uint16_t>(wire::CLASS_IN | (q.unicast_response ? wire::UNICAST_RESPONSE_BIT : 0)));
    if (!fits()) return roll_back(size, suffixes), false;
    ++counts_[0];
    return true;
}

bool PacketWriter::add_record(const Record& r, int section) {
    for (int later = section + 1; later < 4; ++later) {
        if (counts_[later]) return false;  // sections are written in order
    }
    const size_t size = bytes_.size(), suffixes = suffixes_.size();
    if (!write_name(r.name)) return roll_back(size, suffixes), false;
    u16(r.type);
    u16(static_cast<uint16_t>((r.rclass & wire::CLASS_MASK) | (r.cache_flush ? wire::CACHE_FLUSH_BIT : 0)));
    u32(r.ttl);
    const size_t length_at = bytes_.size();
    // Holds the place of the data length, which is unknown until names in the data have been
    // compressed.
    u16(0);
    if (!write_rdata(r.data)) return roll_back(size, suffixes), false;
    // With the length field at 30 and an A address after it, the size is 36, and 36 - 30 - 2 gives
    // 4.
    const size_t rdlength = bytes_.size() - length_at - 2;
    if (!fits() || rdlength > 0xFFFF) return roll_back(size, suffixes), false;
    bytes_[length_at] = static_cast<uint8_t>(rdlength >> 8);
    bytes_[length_at + 1] = static_cast<uint8_t>(rdlength);
    ++counts_[section];
    return true;
}

// Moves the buffer out, so the writer must not be used afterwards.
std::vector<uint8_t> PacketWriter::finish() && {
    for (int i = 0; i < 4; ++i) {
        bytes_[wire::QDCOUNT_OFFSET + 2 * i] = static_cast<uint8_t>(counts_[i] >> 8);
        bytes_[wire::QDCOUNT_OFFSET + 2 * i + 1] = static_cast<uint8_t>(counts_[i]);
    }
    return std::move(bytes_);
}

bool write_message(const Message& m, std::vector<uint8_t>& out, size_t limit) {
    // `out` is assigned only once every entry has fitted; on failure it keeps its old content.
    PacketWriter w(m.id, m.flags, limit);
    for (const auto& q : m.questions) {
        if (!w.add_question(q)) return false;
    }
    for (const auto& r : m.answers) {
        if (!w.add_answer(r)) return false;
    }
    for (const auto& r : m.authorities) {
        if (!w.add_authority(r)) return false;
    }
    for (const auto& r : m.additionals) {
        if (!w.add_additional(r)) return false;
    }
    out = std::move(w).finish();
    return true;
}

}  // namespace tezgaro::mdns
