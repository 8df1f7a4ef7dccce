// What the responder says for its registrations: the reply to each kind of question, announcements and goodbyes,
// and the legacy unicast form.
#include "mdns/answers_private.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tezgaro::mdns::detail::answers_tests {
namespace {

using boost::asio::ip::address_v4;
using boost::asio::ip::make_address_v4;

uint16_t code(wire::RecordType t) { return static_cast<uint16_t>(t); }

// Each record as "type[@ttl]" with its address for an A record: "ptr", "srv", "txt", "a 198.18.0.1".
std::string described(const std::vector<Record>& records, bool ttl = false) {
    // Order is part of the result, so a comparison with this text also checks the order of the
    // records. With `ttl`, a record reads like "srv@4500!", where "!" means the cache-flush bit is
    // set.
    std::string out;
    for (const auto& r : records) {
        if (!out.empty()) out += ", ";
        if (r.type == code(wire::RecordType::ptr)) out += "ptr";
        if (r.type == code(wire::RecordType::srv)) out += "srv";
        if (r.type == code(wire::RecordType::txt)) out += "txt";
        // A records are recognised by the data they hold, the other kinds by their type code. A
        // record of some other kind would leave only its separator, and its TTL if asked for.
        if (const auto* a = std::get_if<AData>(&r.data)) out += "a " + address_v4(a->address).to_string();
        if (ttl) out += "@" + std::to_string(r.ttl) + (r.cache_flush ? "!" : "");
    }
    return out;
}

// The info is moved out in both branches: enable_addr_auto can be called only on an rvalue and
// returns a reference to that same object, from which the result is then built.
ServiceInfo service(std::vector<address_v4> addresses, bool automatic = false) {
    auto info = ServiceInfo::make("_tezgaro-pos._tcp.local.", "Kasa", "KASA-1.local.", std::move(addresses), 5984,
                                  {{"role", "master"}});
    EXPECT_TRUE(info.has_value());
    return automatic ? std::move(*info).enable_addr_auto() : std::move(*info);
}

Question ask(const char* name, wire::RecordType type) { return Question{Name::from_dotted(name), code(type), false}; }

TEST(ReplyTo, EachQuestionGetsItsRecordsAndTheRestAsAdditionals) {
    // The tests below file the same service under "k" and still expect answers to type and host
    // questions, so those matches come from the ServiceInfo and not from the map key.
    const std::map<std::string, ServiceInfo> registrations = {
        {"kasa._tezgaro-pos._tcp.local.", service({make_address_v4("198.18.0.1")})}};
    const std::vector<address_v4> interface = {make_address_v4("198.18.0.9")};
    using T = wire::RecordType;
    struct Case {
        const char* name;
        std::vector<Question> questions;
        std::string answers;
        std::string additionals;
    };
    // The additionals follow what the asker needs next. A pointer leads to SRV, TXT and A, an SRV
    // only to the A of its host, and a TXT or an A to nothing more. A record already among the
    // answers is left out of the additionals, and two questions that select the same record yield
    // it once.
    const Case cases[] = {
        {"the type's PTR", {ask("_tezgaro-pos._tcp.local.", T::ptr)}, "ptr", "srv, txt, a 198.18.0.1"},
        {"the type in another case", {ask("_TEZGARO-POS._tcp.LOCAL.", T::ptr)}, "ptr", "srv, txt, a 198.18.0.1"},
        {"the instance's SRV", {ask("Kasa._tezgaro-pos._tcp.local.", T::srv)}, "srv", "a 198.18.0.1"},
        {"the instance's TXT", {ask("Kasa._tezgaro-pos._tcp.local.", T::txt)}, "txt", ""},
        {"ANY for the instance", {ask("Kasa._tezgaro-pos._tcp.local.", T::any)}, "srv, txt", "a 198.18.0.1"},
        {"the host's A", {ask("KASA-1.local.", T::a)}, "a 198.18.0.1", ""},
        {"an answer is never an additional too",
         {ask("_tezgaro-pos._tcp.local.", T::ptr), ask("Kasa._tezgaro-pos._tcp.local.", T::srv)},
         "ptr, srv",
         "txt, a 198.18.0.1"},
        {"asked twice, answered once", {ask("KASA-1.local.", T::a), ask("KASA-1.local.", T::any)}, "a 198.18.0.1", ""},
        {"another type", {ask("_other._tcp.local.", T::ptr)}, "", ""},
        {"the host's SRV is no record of ours", {ask("KASA-1.local.", T::srv)}, "", ""},
    };
    // The case name is printed with a failure, since all cases share these two lines.
    for (const auto& c : cases) {
        const Reply reply = reply_to(c.questions, registrations, interface);
        EXPECT_EQ(described(reply.answers), c.answers) << c.name;
        EXPECT_EQ(described(reply.additionals), c.additionals) << c.name;
    }
}

TEST(ReplyTo, AutomaticAddressesAreTheInterfacesBesideTheServicesOwn) {
    const std::vector<address_v4> interface = {make_address_v4("198.18.0.9"), make_address_v4("198.18.0.1")};
    const std::vector<Question> host = {ask("KASA-1.local.", wire::RecordType::a)};
    const std::map<std::string, ServiceInfo> fixed = {{"k", service({make_address_v4("198.18.0.1")})}};
    const std::map<std::string, ServiceInfo> automatic = {{"k", service({make_address_v4("198.18.0.1")}, true)}};
    EXPECT_EQ(described(reply_to(host, fixed, interface).answers), "a 198.18.0.1");
    EXPECT_EQ(described(reply_to(host, automatic, interface).answers), "a 198.18.0.1, a 198.18.0.9");
    // With no interface addresses, an automatic service still answers with its own.
    EXPECT_EQ(described(reply_to(host, automatic, {}).answers), "a 198.18.0.1");
}

// The service has no address of its own, so the single A record comes from the interface. Host
// addresses live 120 s and the other records 4500 s. The pointer has no "!" because other
// instances share its name.
TEST(Announcement, CarriesLifetimesAndAGoodbyeKeepsSharedHostRecords) {
    const ServiceInfo info = service({}, true);
    const std::vector<address_v4> interface = {make_address_v4("198.18.0.9")};
    EXPECT_EQ(described(announcement(info, interface), true), "ptr@4500, srv@4500!, txt@4500!, a 198.18.0.9@120!");
    EXPECT_EQ(described(announcement(info, interface, {.goodbye = true}), true),
              "ptr@0, srv@0!, txt@0!, a 198.18.0.9@0!");
    // A goodbye is the same set of records with lifetime 0. Without host_records the A record is
    // left out, so listeners keep the host's address for other services on that host.
    EXPECT_EQ(described(announcement(info, interface, {.goodbye = true, .host_records = false}), true),
              "ptr@0, srv@0!, txt@0!");
}

TEST(Reply, LegacyUnicastCapsLifetimesAndDropsCacheFlush) {
    const std::map<std::string, ServiceInfo> registrations = {{"k", service({make_address_v4("198.18.0.1")})}};
    // No interface addresses are passed, so the A record expected below is the service's own.
    Reply reply = reply_to(std::vector{ask("_tezgaro-pos._tcp.local.", wire::RecordType::ptr)}, registrations, {});
    // The reply is changed in place. Both 4500 and 120 come down to 10, and the "!" that SRV, TXT
    // and A have in an announcement is gone, in the additionals as well as the answers.
    as_legacy_unicast(reply);
    EXPECT_EQ(described(reply.answers, true), "ptr@10");
    EXPECT_EQ(described(reply.additionals, true), "srv@10, txt@10, a 198.18.0.1@10");
}

}  // namespace
}  // namespace tezgaro::mdns::detail::answers_tests
