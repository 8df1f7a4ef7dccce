/*
 * Compares, joins and splits domain names, and decides whether two records say the same thing.
 * Names match without ASCII letter case, while TXT strings must match byte for byte. same_record
 * checks type, class and name before it visits the data, where PTR and SRV targets go back through
 * Name::equals.
 */
#include "mdns/message.hpp"

#include <algorithm>

namespace tezgaro::mdns {

namespace {

bool equal_ascii_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // Folds A to Z only, 'K' (75) to 'k' (107); the bytes of other letters must match
               // exactly.
               const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; };
               return lower(x) == lower(y);
           });
}

struct SameData {
    // The data of unused types was skipped, so two such records match on name, type and class
    // alone.
    bool operator()(const OtherData&, const OtherData&) const { return true; }
    bool operator()(const AData& a, const AData& b) const { return a.address == b.address; }
    bool operator()(const PtrData& a, const PtrData& b) const { return a.target.equals(b.target); }
    bool operator()(const SrvData& a, const SrvData& b) const {
        return a.priority == b.priority && a.weight == b.weight && a.port == b.port && a.target.equals(b.target);
    }
    bool operator()(const TxtData& a, const TxtData& b) const { return a.strings == b.strings; }
    template <typename A, typename B>
    bool operator()(const A&, const B&) const {
        return false;
    }
};

}  // namespace

std::string Name::text() const {
    std::string out;
    for (const auto& label : labels) {
        out += label;
        out += '.';
    }
    return out.empty() ? std::string(".") : out;
}

Name Name::from_dotted(std::string_view text) {
    Name name;
    // "KASA-1.local." gives "KASA-1", then "local"; the final dot leaves empty text, which ends
    // the loop without an empty label.
    while (!text.empty()) {
        const auto dot = text.find('.');
        name.labels.emplace_back(text.substr(0, dot));
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return name;
}

bool Name::equals(const Name& other) const {
    return labels.size() == other.labels.size() &&
        std::equal(labels.begin(), labels.end(), other.labels.begin(), equal_ascii_case);
}

Name Name::then(const Name& suffix) const {
    Name out = *this;
    out.labels.insert(out.labels.end(), suffix.labels.begin(), suffix.labels.end());
    return out;
}

bool same_record(const Record& a, const Record& b) {
    return a.type == b.type && a.rclass == b.rclass && a.name.equals(b.name) && std::visit(SameData{}, a.data, b.data);
}

}  // namespace tezgaro::mdns
