// Builds one mDNS packet: names compressed against those already written, counts filled in at the end.
// A question or record that would make the packet larger than its limit is refused and leaves the packet as it
// was, so a caller can fill a packet with what fits.
#pragma once

#include "mdns/message.hpp"

#include <cstdint>
#include <vector>

namespace tezgaro::mdns {

class PacketWriter {
public:
    explicit PacketWriter(uint16_t id, uint16_t flags, size_t limit = wire::MAX_SEND_PACKET);

    bool add_question(const Question& q);
    bool add_answer(const Record& r) { return add_record(r, 1); }
    bool add_authority(const Record& r) { return add_record(r, 2); }
    bool add_additional(const Record& r) { return add_record(r, 3); }

    size_t size() const { return bytes_.size(); }
    uint16_t count(int section) const { return counts_[section]; }  // 0 questions … 3 additionals
    std::vector<uint8_t> finish() &&;

private:
    struct Suffix {
        size_t offset;
        std::vector<std::string> labels;  // lower-case, for case-blind matching
    };

    bool add_record(const Record& r, int section);
    bool write_name(const Name& name);
    bool write_rdata(const RecordData& data);
    void u8(uint8_t v) { bytes_.push_back(v); }
    void u16(uint16_t v);
    void u32(uint32_t v);
    bool fits() const { return bytes_.size() <= limit_; }
    // Undoes a partly written entry.
    void roll_back(size_t size, size_t suffixes);

    std::vector<uint8_t> bytes_;
    std::vector<Suffix> suffixes_;
    uint16_t counts_[4] = {};
    size_t limit_;
};

// A whole message, in order, as one packet (tests and answers that never exceed the limit).
bool write_message(const Message& m, std::vector<uint8_t>& out, size_t limit = wire::MAX_PACKET);

}  // namespace tezgaro::mdns
