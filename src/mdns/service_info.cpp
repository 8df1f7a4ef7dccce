/*
 * Turns names, addresses and TXT properties from a caller into a ServiceInfo, or into an MdnsError
 * that carries a readable reason. ServiceInfo::make does the checking: type and host go through
 * checked_local_name, the instance name and the encoded TXT strings are measured against the wire
 * limits, and the first failure ends the call. The record builders only copy the stored fields
 * into Record values and check nothing again, so a new field has to be checked in make. txt_value
 * works the other way, reading a value back out of TXT strings.
 */
#include "mdns/service_info.hpp"

#include "common/text.hpp"

#include <fmt/format.h>

#include <algorithm>

namespace tezgaro::mdns {

namespace {

// Each text is wrapped as a single label, so the comparison follows the letter-case rule of
// Name::equals and a dot inside the text does not split it.
bool equal_as_labels(std::string_view a, std::string_view b) {
    return Name{{std::string(a)}}.equals(Name{{std::string(b)}});
}

// Uncompressed size: one length byte in front of each label, plus the zero byte that ends the
// name. "_tcp.local." gives 1 + 5 + 6 = 12.
size_t wire_length(const Name& name) {
    size_t n = 1;
    for (const auto& label : name.labels) n += label.size() + 1;
    return n;
}

std::unexpected<MdnsError> refuse(std::string text) { return std::unexpected(MdnsError{std::move(text)}); }

}  // namespace

std::vector<std::string> encode_txt(const std::vector<TxtProperty>& properties) {
    std::vector<std::string> out;
    out.reserve(properties.size());
    // An absent value and an empty one stay distinct: the first gives "key", the second "key=".
    for (const auto& p : properties) out.push_back(p.value ? p.key + "=" + *p.value : p.key);
    return out;
}

// The first string whose key matches decides the result, even when its value is missing or not
// valid UTF-8; later duplicates are not looked at.
std::optional<std::string> txt_value(const std::vector<std::string>& strings, std::string_view key) {
    for (const auto& s : strings) {
        const auto eq = s.find('=');
        // Without a '=', eq is npos and substr keeps the whole string as the key. With several,
        // the split is at the first, so "a=b=c" reads as key "a", value "b=c".
        const std::string_view k = std::string_view(s).substr(0, eq);
        if (!equal_as_labels(k, key)) continue;
        if (eq == std::string::npos) return std::string();
        const std::string_view value = std::string_view(s).substr(eq + 1);
        return common::is_valid_utf8(value) ? std::string(value) : std::string();
    }
    return std::nullopt;
}

std::expected<Name, MdnsError> checked_local_name(std::string_view what, std::string_view dotted) {
    if (dotted.empty() || dotted.back() != '.') return refuse(fmt::format("{} nokta ile bitmiyor: {}", what, dotted));
    Name name = Name::from_dotted(dotted);
    for (const auto& label : name.labels) {
        if (label.empty()) return refuse(fmt::format("{} boş etiket içeriyor: {}", what, dotted));
        if (label.size() > wire::MAX_LABEL) {
            return refuse(fmt::format("{} 63 baytı aşan etiket içeriyor: {}", what, dotted));
        }
    }
    if (wire_length(name) > wire::MAX_NAME_WIRE) return refuse(fmt::format("{} 255 baytı aşıyor: {}", what, dotted));
    // The test for no labels must come first, because back() on an empty vector is undefined.
    if (name.labels.empty() || !equal_as_labels(name.labels.back(), "local")) {
        return refuse(fmt::format("{} local. alanında değil: {}", what, dotted));
    }
    return name;
}

std::expected<ServiceInfo, MdnsError> ServiceInfo::make(std::string_view service_type, std::string_view instance_name,
                                                        std::string_view host_name,
                                                        std::vector<boost::asio::ip::address_v4> addresses,
                                                        uint16_t port, std::vector<TxtProperty> properties) {
    ServiceInfo info;
    auto type = checked_local_name("servis türü", service_type);
    if (!type) return std::unexpected(type.error());
    // "_tcp.local." has two labels and is refused; "_tezgaro-pos._tcp.local." has three.
    if (type->labels.size() < 3)
        return refuse(fmt::format("servis türü _ad._tcp.local. biçiminde değil: {}", service_type));
    auto host = checked_local_name("sunucu adı", host_name);
    if (!host) return std::unexpected(host.error());
    if (instance_name.empty()) return refuse("örnek adı boş");
    if (instance_name.size() > wire::MAX_LABEL) {
        return refuse(fmt::format("örnek adı 63 baytı aşıyor ({} bayt)", instance_name.size()));
    }
    info.type_ = std::move(*type);
    // The instance name is put in as one label, not parsed by from_dotted, so "Kasa.1" keeps its
    // dot. type_ has to be assigned before this line, which reads it.
    info.full_name_ = Name{{std::string(instance_name)}}.then(info.type_);
    // A type that passed by itself can still be too long here: 200 bytes of type plus a 63-byte
    // instance and its length byte make 264.
    if (wire_length(info.full_name_) > wire::MAX_NAME_WIRE) return refuse("servisin tam adı 255 baytı aşıyor");
    info.host_ = std::move(*host);
    for (const auto& p : properties) {
        if (p.key.empty()) return refuse("TXT anahtarı boş");
        // Readers split at the first '=', so key "a=b" with value "c" would come back as key "a"
        // with value "b=c".
        if (p.key.find('=') != std::string::npos) return refuse(fmt::format("TXT anahtarı '=' içeriyor: {}", p.key));
    }
    info.txt_ = encode_txt(properties);
    // The limit applies to the encoded string, that is key, '=' and value together, so it is
    // checked after encoding.
    for (const auto& s : info.txt_) {
        if (s.size() > wire::MAX_TXT_STRING)
            return refuse(fmt::format("TXT girdisi 255 baytı aşıyor ({} bayt)", s.size()));
    }
    info.addresses_ = std::move(addresses);
    info.port_ = port;
    return info;
}

Record ServiceInfo::ptr_record(uint32_t ttl) const {
    // Shared: many instances answer the same type, so no cache flush.
    return Record{type_, static_cast<uint16_t>(wire::RecordType::ptr), wire::CLASS_IN, false, ttl, PtrData{full_name_}};
}

Record ServiceInfo::srv_record(uint32_t ttl) const {
    return Record{full_name_,
                  static_cast<uint16_t>(wire::RecordType::srv),
                  wire::CLASS_IN,
                  true,
                  ttl,
                  SrvData{0, 0, port_, host_}};
}

Record ServiceInfo::txt_record(uint32_t ttl) const {
    return Record{full_name_, static_cast<uint16_t>(wire::RecordType::txt), wire::CLASS_IN, true, ttl, TxtData{txt_}};
}

// The addresses come from the argument and not from addresses_, which lets the caller add or
// choose interface addresses. An empty list gives no records.
std::vector<Record> ServiceInfo::a_records(const std::vector<boost::asio::ip::address_v4>& addresses,
                                           uint32_t ttl) const {
    std::vector<Record> out;
    for (const auto& a : addresses) {
        out.push_back(
            Record{host_, static_cast<uint16_t>(wire::RecordType::a), wire::CLASS_IN, true, ttl, AData{a.to_bytes()}});
    }
    return out;
}

}  // namespace tezgaro::mdns
