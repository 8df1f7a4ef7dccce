#include "mdns/packet_reader.hpp"

#include <utility>

namespace tezgaro::mdns {

namespace {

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
        v = static_cast<uint16_t>(p_[at_] << 8 | p_[at_ + 1]);
        at_ += 2;
        return true;
    }
    bool u32(uint32_t& v) {
        if (remaining() < 4) return false;
        v = static_cast<uint32_t>(p_[at_]) << 24 | static_cast<uint32_t>(p_[at_ + 1]) << 16 |
            static_cast<uint32_t>(p_[at_ + 2]) << 8 | p_[at_ + 3];
        at_ += 4;
        return true;
    }
    void skip(size_t n) { at_ += n; }  // the caller checked remaining()

    // A name at the cursor; the cursor moves past its bytes in place (not those reached by pointers).
    WireError name(Name& out) {
        out.labels.clear();
        size_t at = at_;
        size_t part_start = at_;  // where the labels now being read began; pointers must go below it
        size_t wire_length = 1;   // the final zero byte
        bool jumped = false;
        int jumps = 0;
        for (;;) {
            if (at >= p_.size()) return WireError::truncated;
            const uint8_t length = p_[at];
            if ((length & wire::LABEL_TAG_MASK) == wire::POINTER_TAG) {
                if (at + 1 >= p_.size()) return WireError::truncated;
                const size_t target = static_cast<size_t>((length << 8 | p_[at + 1]) & wire::POINTER_OFFSET_MASK);
                if (target >= part_start) return WireError::pointer_not_backwards;
                if (++jumps > wire::MAX_POINTER_JUMPS) return WireError::too_many_jumps;
                if (!jumped) at_ = at + 2;
                jumped = true;
                at = part_start = target;
                continue;
            }
            if ((length & wire::LABEL_TAG_MASK) != 0) return WireError::bad_label;
            if (length == 0) {
                if (!jumped) at_ = at + 1;
                return WireError::none;
            }
            wire_length += length + 1u;
            if (wire_length > wire::MAX_NAME_WIRE) return WireError::name_too_long;
            if (p_.size() - at - 1 < length) return WireError::truncated;
            out.labels.emplace_back(reinterpret_cast<const char*>(p_.data() + at + 1), length);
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
    q.unicast_response = (qclass & wire::UNICAST_RESPONSE_BIT) != 0;
    return WireError::none;
}

WireError read_txt(Cursor& c, size_t end, TxtData& txt) {
    while (c.position() < end) {
        uint8_t length = 0;
        c.u8(length);
        if (end - c.position() < length) return WireError::bad_rdata;
        std::string s(length, '\0');
        for (auto& ch : s) {
            uint8_t b = 0;
            c.u8(b);
            ch = static_cast<char>(b);
        }
        // The one zero byte of an empty TXT record stands for no strings.
        if (length > 0) txt.strings.push_back(std::move(s));
    }
    return WireError::none;
}

WireError read_rdata(Cursor& c, uint16_t type, uint16_t rdlength, RecordData& data) {
    if (c.remaining() < rdlength) return WireError::truncated;
    const size_t end = c.position() + rdlength;
    WireError e = WireError::none;
    switch (static_cast<wire::RecordType>(type)) {
        case wire::RecordType::a: {
            if (rdlength != wire::A_SIZE) return WireError::bad_rdata;
            AData a;
            for (auto& b : a.address) c.u8(b);
            data = a;
            break;
        }
        case wire::RecordType::ptr: {
            PtrData ptr;
            e = c.name(ptr.target);
            data = std::move(ptr);
            break;
        }
        case wire::RecordType::srv: {
            SrvData srv;
            if (rdlength < wire::SRV_FIXED_SIZE + 1) return WireError::bad_rdata;
            c.u16(srv.priority);
            c.u16(srv.weight);
            c.u16(srv.port);
            e = c.name(srv.target);
            data = std::move(srv);
            break;
        }
        case wire::RecordType::txt: {
            TxtData txt;
            e = read_txt(c, end, txt);
            data = std::move(txt);
            break;
        }
        default:
            c.skip(rdlength);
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
    r.rclass = rclass & wire::CLASS_MASK;
    return read_rdata(c, r.type, rdlength, r.data);
}

WireError read_records(Cursor& c, uint16_t count, std::vector<Record>& out) {
    out.reserve(count);
    for (uint16_t i = 0; i < count; ++i) {
        Record r;
        if (auto e = read_record(c, r); e != WireError::none) return e;
        out.push_back(std::move(r));
    }
    return WireError::none;
}

}  // namespace

std::string_view wire_error_text(WireError error) {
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
    out = Message{};
    if (packet.size() > wire::MAX_PACKET) return WireError::too_large;
    Cursor c(packet);
    uint16_t counts[4] = {};
    if (!c.u16(out.id) || !c.u16(out.flags)) return WireError::truncated;
    for (auto& n : counts) {
        if (!c.u16(n)) return WireError::truncated;
        if (n > wire::MAX_RECORDS_PER_SECTION) return WireError::too_many_records;
    }
    out.questions.reserve(counts[0]);
    for (uint16_t i = 0; i < counts[0]; ++i) {
        Question q;
        if (auto e = read_question(c, q); e != WireError::none) return e;
        out.questions.push_back(std::move(q));
    }
    if (auto e = read_records(c, counts[1], out.answers); e != WireError::none) return e;
    if (auto e = read_records(c, counts[2], out.authorities); e != WireError::none) return e;
    return read_records(c, counts[3], out.additionals);
}

}  // namespace tezgaro::mdns
