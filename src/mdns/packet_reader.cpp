/*
 * Decodes a packet front to back into a Message that the caller may pass in again and again. One
 * Cursor runs through the header, the four counts and then the sections in order, and each reader
 * hands the first error up to read_message, which clears the output and returns it. Labels, TXT
 * strings and section entries left from the last packet are overwritten in place to reuse their
 * storage, so each reader must set or trim everything it finds there.
 */
#include "mdns/packet_reader.hpp"

#include <utility>

namespace tezgaro::mdns {

namespace {

// Reads forward from a position that must never pass the end of the packet, or remaining() would
// wrap. A fixed-size read that lacks bytes returns false and leaves both the position and the
// value as they were.
class Cursor {
public:
    explicit Cursor(std::span<const uint8_t> packet) : p_(packet) {}

    size_t position() const { return at_; }
    size_t remaining() const { return p_.size() - at_; }

    bool u8(uint8_t& v) {
        if (remaining() < 1) return false;
        v = p_[at_++];
        return true;
    }
    bool u16(uint16_t& v) {
        if (remaining() < 2) return false;
        // High byte first: 0x14 0xE9 reads as 5353.
        v = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
        at_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (remaining() < 4) return false;
        // Widened before the shift, since a byte promotes to signed int and 24 places would reach
        // its sign bit.
        v = static_cast<uint32_t>(p_[at_]) << 24 | static_cast<uint32_t>(p_[at_ + 1]) << 16 |
            static_cast<uint32_t>(p_[at_ + 2]) << 8 | p_[at_ + 3];
        at_ += 4;
        return true;
    }
    void skip(size_t n) { at_ += n; }  // the caller checked remaining()
    const uint8_t* here() const { return p_.data() + at_; }

    // A name at the cursor; the cursor moves past its bytes in place (not those reached by pointers).
    // Reads into the labels already there, so that a message read again and again reuses its storage.
    WireError name(Name& out) {
        size_t count = 0;
        // Every exit goes through here, so labels left over from a longer name read earlier are
        // cut off.
        const auto done = [&](WireError e) {
            out.labels.resize(count);
            return e;
        };
        size_t at = at_;
        size_t part_start = at_;  // where the labels now being read began; pointers must go below it
        size_t wire_length = 1;   // the final zero byte
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (at >= p_.size()) return done(WireError::truncated);
            const uint8_t length = p_[at];
            if ((length & wire::LABEL_TAG_MASK) == wire::POINTER_TAG) {
                if (at + 1 >= p_.size()) return done(WireError::truncated);
                const size_t target = static_cast<size_t>((length << 8 | p_[at + 1]) & wire::POINTER_OFFSET_MASK);
                // Each jump must land below the start of the part it leaves, so no loop can form.
                // A name at 40 that points to 12, where the labels run on into 40 again, is
                // refused the second time: 12 is not below 12.
                if (target >= part_start) return done(WireError::pointer_not_backwards);
                if (++jumps > wire::MAX_POINTER_JUMPS) return done(WireError::too_many_jumps);
                // Just the first pointer sets the cursor: the label "Kasa" at 50 and a pointer at
                // 55 leave it at 57, wherever the rest of the name is read.
                if (!jumped) at_ = at + 2;
                jumped = true;
                at = part_start = target;
                continue;
            }
            if ((length & wire::LABEL_TAG_MASK) != 0) return done(WireError::bad_label);
            if (length == 0) {
                if (!jumped) at_ = at + 1;
                return done(WireError::none);
            }
            // Counts length bytes too, and goes on across jumps, so a few compressed bytes cannot
            // expand into a name over the limit.
            wire_length += length + 1u;
            if (wire_length > wire::MAX_NAME_WIRE) return done(WireError::name_too_long);
            // The check at the top of the loop keeps `at` below the size, so this subtraction
            // cannot wrap.
            if (p_.size() - at - 1 < length) return done(WireError::truncated);
            const auto* bytes = reinterpret_cast<const char*>(p_.data() + at + 1);
            if (count < out.labels.size()) {
                out.labels[count].assign(bytes, length);
            } else {
                out.labels.emplace_back(bytes, length);
            }
            ++count;
            at += length + 1u;
        }
    }

private:
    std::span<const uint8_t> p_;
    size_t at_ = 0;
};

WireError read_question(Cursor& c, Question& q) {
    if (auto e = c.name(q.name); e != WireError::none) return e;
    uint16_t qclass = 0;
    if (!c.u16(q.type) || !c.u16(qclass)) return WireError::truncated;
    // Only this bit is kept; the class itself is read and dropped.
    q.unicast_response = (qclass & wire::UNICAST_RESPONSE_BIT) != 0;
    return WireError::none;
}

// Needs `end` to lie inside the packet, which read_rdata has checked; that is why the result of u8
// can be ignored here.
WireError read_txt(Cursor& c, size_t end, TxtData& txt) {
    // Counts the non-empty strings only: the bytes 3 'a' '=' '1' 0 give one string, "a=1".
    size_t count = 0;
    while (c.position() < end) {
        uint8_t length = 0;
        c.u8(length);
        // A string must end inside its record, not merely inside the packet: with 3 bytes left, a
        // length of 4 is refused.
        if (end - c.position() < length) return WireError::bad_rdata;
        const auto* bytes = reinterpret_cast<const char*>(c.here());
        c.skip(length);
        // The one zero byte of an empty TXT record stands for no strings.
        if (length == 0) continue;
        if (count < txt.strings.size()) {
            txt.strings[count].assign(bytes, length);
        } else {
            txt.strings.emplace_back(bytes, length);
        }
        ++count;
    }
    txt.strings.resize(count);
    return WireError::none;
}

// The data of `data` as an `Alternative`, keeping what it held when it already was one (its storage is reused).
template <typename Alternative>
Alternative& as(RecordData& data) {
    if (auto* held = std::get_if<Alternative>(&data)) return *held;
    return data.emplace<Alternative>();
}

WireError read_rdata(Cursor& c, uint16_t type, uint16_t rdlength, RecordData& data) {
    // This one check covers the unchecked reads of the A and SRV fields below.
    if (c.remaining() < rdlength) return WireError::truncated;
    const size_t end = c.position() + rdlength;
    WireError e = WireError::none;
    switch (static_cast<wire::RecordType>(type)) {
        case wire::RecordType::a: {
            if (rdlength != wire::A_SIZE) return WireError::bad_rdata;
            for (auto& b : as<AData>(data).address) c.u8(b);
            break;
        }
        case wire::RecordType::ptr:
            // The name reader is bounded by the packet, not by rdlength, so a name that runs over
            // or stops short is caught by the end check after the switch.
            e = c.name(as<PtrData>(data).target);
            break;
        case wire::RecordType::srv: {
            // The extra byte is the shortest possible target, a lone zero byte.
            if (rdlength < wire::SRV_FIXED_SIZE + 1) return WireError::bad_rdata;
            auto& srv = as<SrvData>(data);
            c.u16(srv.priority);
            c.u16(srv.weight);
            c.u16(srv.port);
            e = c.name(srv.target);
            break;
        }
        case wire::RecordType::txt:
            e = read_txt(c, end, as<TxtData>(data));
            break;
        default:
            c.skip(rdlength);
            // Replaces what a reused record held, so that old data is not taken for this record's.
            data = OtherData{};
            return WireError::none;
    }
    if (e != WireError::none) return e;
    // A name inside the data must end exactly where the data does.
    return c.position() == end ? WireError::none : WireError::bad_rdata;
}

WireError read_record(Cursor& c, Record& r) {
    if (auto e = c.name(r.name); e != WireError::none) return e;
    uint16_t rclass = 0, rdlength = 0;
    if (!c.u16(r.type) || !c.u16(rclass) || !c.u32(r.ttl) || !c.u16(rdlength)) return WireError::truncated;
    r.cache_flush = (rclass & wire::CACHE_FLUSH_BIT) != 0;
    // The flush flag shares this field with the class; with it masked off, the class can be
    // compared with CLASS_IN directly.
    r.rclass = rclass & wire::CLASS_MASK;
    return read_rdata(c, r.type, rdlength, r.data);
}

// Reads `count` entries into `out`, reusing the entries it already holds.
template <typename Entry, typename ReadOne>
WireError read_section(Cursor& c, uint16_t count, std::vector<Entry>& out, ReadOne read_one) {
    // read_message has already held `count` to the limit. Reused entries need no clearing, because
    // `read_one` sets every field or the whole packet is refused.
    out.resize(count);
    for (auto& entry : out) {
        if (auto e = read_one(c, entry); e != WireError::none) return e;
    }
    return WireError::none;
}

}  // namespace

std::string_view wire_error_text(WireError error) {
    // There is no default case, so a compiler that checks enum switches can point out a kind added
    // without a text; the last return serves values outside the enum.
    switch (error) {
        case WireError::none:
            return "geçerli";
        case WireError::truncated:
            return "paket erken bitiyor";
        case WireError::bad_label:
            return "tanınmayan etiket türü";
        case WireError::pointer_not_backwards:
            return "ad işaretçisi geriye göstermiyor";
        case WireError::too_many_jumps:
            return "ad işaretçisi zinciri çok uzun";
        case WireError::name_too_long:
            return "ad 255 baytı aşıyor";
        case WireError::too_many_records:
            return "kayıt sayısı sınırı aşıyor";
        case WireError::bad_rdata:
            return "kayıt verisi türüne ya da uzunluğuna uymuyor";
        case WireError::too_large:
            return "paket en büyük boyu aşıyor";
    }
    return "bilinmeyen hata";
}

WireError read_message(std::span<const uint8_t> packet, Message& out) {
    // A refused packet leaves nothing behind in `out`.
    const auto refuse = [&](WireError e) {
        out = Message{};
        return e;
    };
    if (packet.size() > wire::MAX_PACKET) return refuse(WireError::too_large);
    Cursor c(packet);
    uint16_t counts[4] = {};
    if (!c.u16(out.id) || !c.u16(out.flags)) return refuse(WireError::truncated);
    // All four counts are checked before any section is read, so no entries are allocated for a
    // packet that claims too many.
    for (auto& n : counts) {
        if (!c.u16(n)) return refuse(WireError::truncated);
        if (n > wire::MAX_RECORDS_PER_SECTION) return refuse(WireError::too_many_records);
    }
    // Sections carry no offsets: each starts where the one before it ended, so this order is fixed
    // and a failure stops the rest.
    WireError e = read_section(c, counts[0], out.questions, read_question);
    if (e == WireError::none) e = read_section(c, counts[1], out.answers, read_record);
    if (e == WireError::none) e = read_section(c, counts[2], out.authorities, read_record);
    if (e == WireError::none) e = read_section(c, counts[3], out.additionals, read_record);
    return e == WireError::none ? e : refuse(e);
}

}  // namespace tezgaro::mdns
