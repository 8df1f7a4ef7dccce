/*
 * Turns registrations and an interface's addresses into lists of records, keeping nothing between
 * calls. Announcements and replies take their A records from the same merged address list, so both
 * name the same addresses. A reply is gathered by holding each question against each registration,
 * then cleared of additionals that are answers too. For a legacy client the finished reply is
 * changed in place.
 */
#include "mdns/answers_private.hpp"

#include <algorithm>

namespace tezgaro::mdns::detail {

namespace {

using boost::asio::ip::address_v4;

// Several questions, or several services on one host, can call for the same record; it goes in
// once, at its first place.
void add_unique(std::vector<Record>& records, const Record& r) {
    if (std::none_of(records.begin(), records.end(), [&](const Record& x) { return same_record(x, r); })) {
        records.push_back(r);
    }
}

bool asks(const Question& q, wire::RecordType type) {
    return q.type == static_cast<uint16_t>(type) || q.type == static_cast<uint16_t>(wire::RecordType::any);
}

}  // namespace

std::vector<address_v4> service_addresses(const ServiceInfo& info, std::span<const address_v4> interface_addresses) {
    std::vector<address_v4> out = info.addresses();
    if (info.addr_auto()) {
        for (const auto& a : interface_addresses) {
            if (std::find(out.begin(), out.end(), a) == out.end()) out.push_back(a);
        }
    }
    return out;
}

std::vector<Record> announcement(const ServiceInfo& info, std::span<const address_v4> interface_addresses,
                                 AnnounceOptions options) {
    // The names bind by position, so they depend on the order of the fields in AnnounceOptions.
    const auto [goodbye, host_records] = options;
    std::vector<Record> out = {info.ptr_record(goodbye ? 0 : wire::OTHER_RECORD_TTL),
                               info.srv_record(goodbye ? 0 : wire::OTHER_RECORD_TTL),
                               info.txt_record(goodbye ? 0 : wire::OTHER_RECORD_TTL)};
    if (!host_records) return out;
    for (auto& a : info.a_records(service_addresses(info, interface_addresses), goodbye ? 0 : wire::HOST_RECORD_TTL))
        out.push_back(std::move(a));
    return out;
}

Reply reply_to(std::span<const Question> questions, const std::map<std::string, ServiceInfo>& registrations,
               std::span<const address_v4> interface_addresses) {
    Reply reply;
    auto& [answers, additionals] = reply;
    for (const auto& q : questions) {
        for (const auto& [key, info] : registrations) {
            const auto addresses = info.a_records(service_addresses(info, interface_addresses), wire::HOST_RECORD_TTL);
            if (asks(q, wire::RecordType::ptr) && q.name.equals(info.type())) {
                add_unique(answers, info.ptr_record(wire::OTHER_RECORD_TTL));
                add_unique(additionals, info.srv_record(wire::OTHER_RECORD_TTL));
                add_unique(additionals, info.txt_record(wire::OTHER_RECORD_TTL));
                for (const auto& a : addresses) add_unique(additionals, a);
            }
            // Not an alternative to the test above: each kind of name is tested by itself. A
            // question of type any for the full name gets both SRV and TXT as answers.
            if (q.name.equals(info.full_name())) {
                if (asks(q, wire::RecordType::srv)) {
                    add_unique(answers, info.srv_record(wire::OTHER_RECORD_TTL));
                    for (const auto& a : addresses) add_unique(additionals, a);
                }
                if (asks(q, wire::RecordType::txt)) add_unique(answers, info.txt_record(wire::OTHER_RECORD_TTL));
            }
            if (asks(q, wire::RecordType::a) && q.name.equals(info.host())) {
                for (const auto& a : addresses) add_unique(answers, a);
            }
        }
    }
    // Has to wait until all questions are done, since an additional for one can be an answer to a
    // later one: PTR and then SRV for the same service leaves the SRV record in both lists until
    // here.
    std::erase_if(additionals, [&](const Record& r) {
        return std::any_of(answers.begin(), answers.end(), [&](const Record& x) { return same_record(x, r); });
    });
    return reply;
}

void as_legacy_unicast(Reply& reply) {
    for (auto* section : {&reply.answers, &reply.additionals}) {
        for (auto& r : *section) {
            // Only lowers: a lifetime already below the limit is kept.
            r.ttl = std::min(r.ttl, wire::LEGACY_UNICAST_MAX_TTL);
            r.cache_flush = false;
        }
    }
}

}  // namespace tezgaro::mdns::detail
