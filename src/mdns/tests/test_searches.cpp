// What a browse and a host lookup decide from the record cache: the question schedule, instances found and
// removed, the questions for missing records, and what is reported.
#include "mdns/searches_private.hpp"

#include <gtest/gtest.h>

#include <string>

namespace tezgaro::mdns::detail::searches_tests {
namespace {

using namespace std::chrono_literals;
// A fixed start time; the tests add offsets to it, so the one-second rules are checked without
// sleeping.
const auto T0 = Clock::time_point{} + 1000h;

uint16_t code(wire::RecordType t) { return static_cast<uint16_t>(t); }

const Name TYPE = Name::from_dotted("_tezgaro-pos._tcp.local.");

// The owner name is a parameter while the target is fixed under _tezgaro-pos. A record of another
// type is therefore told apart by its owner name, not by where it points.
Record ptr(const Name& type, const char* instance) {
    return Record{type,           code(wire::RecordType::ptr),
                  wire::CLASS_IN, false,
                  4500,           PtrData{Name{{instance, "_tezgaro-pos", "_tcp", "local"}}}};
}

// Cache flush is set, as on the TXT and A helpers, so a later record with the same name and type
// can replace this one.
Record srv(const char* instance, const char* host) {
    return Record{
        Name{{instance, "_tezgaro-pos", "_tcp", "local"}}, code(wire::RecordType::srv), wire::CLASS_IN, true, 4500,
        SrvData{0, 0, 5984, Name::from_dotted(host)}};
}

Record txt(const char* instance, std::string value) {
    return Record{Name{{instance, "_tezgaro-pos", "_tcp", "local"}},
                  code(wire::RecordType::txt),
                  wire::CLASS_IN,
                  true,
                  4500,
                  TxtData{{std::move(value)}}};
}

Record a(const char* host, uint8_t last) {
    return Record{Name::from_dotted(host),  code(wire::RecordType::a), wire::CLASS_IN, true, 120,
                  AData{{198, 18, 0, last}}};
}

// Joins the events in order, so one string comparison checks their kind, names, number and
// sequence. No events give an empty string.
std::string described(const std::vector<BrowseEvent>& events) {
    std::string out;
    for (const auto& e : events) {
        if (!out.empty()) out += ", ";
        if (const auto* f = std::get_if<ServiceFound>(&e)) out += "found " + f->fullname;
        if (const auto* r = std::get_if<ServiceRemoved>(&e)) out += "removed " + r->fullname;
    }
    return out;
}

// Writes a question as its type number and name, with QU added when a unicast response is wanted,
// for example "33 Kasa._tezgaro-pos._tcp.local. QU".
std::string described(const std::vector<Question>& questions) {
    std::string out;
    for (const auto& q : questions) {
        if (!out.empty()) out += ", ";
        out += std::to_string(q.type) + " " + q.name.text() + (q.unicast_response ? " QU" : "");
    }
    return out;
}

TEST(QuestionSchedule, DoublesUpToAMinuteAndOnlyTheFirstAsksForUnicast) {
    // The step from 32 s gives 60 s, not 64 s, and 60 s stays where it is.
    const std::pair<std::chrono::seconds, std::chrono::seconds> steps[] = {
        {1s, 2s}, {2s, 4s}, {16s, 32s}, {32s, 60s}, {60s, 60s}};
    for (const auto& [from, to] : steps) EXPECT_EQ(next_interval(from), to) << from.count();
    // The flag belongs to the caller and is changed by the first call, so the later calls with the
    // same flag answer false.
    bool questioned = false;
    EXPECT_TRUE(first_question(questioned));
    EXPECT_FALSE(first_question(questioned));
    EXPECT_FALSE(first_question(questioned));
}

TEST(BrowseChanges, InstancesOfTheTypeAreFoundOnceAndRemovedWhenGone) {
    BrowseSearch browse{.type = TYPE};
    const Name other = Name::from_dotted("_other._tcp.local.");
    const Name upper = Name::from_dotted("_TEZGARO-POS._tcp.local.");
    // One round of cache changes: the records heard, the records gone, and the events expected
    // from them.
    struct Step {
        const char* name;
        std::vector<Record> heard;
        std::vector<Record> gone;
        std::string events;
    };
    // The steps run in order on one browse, so each relies on the instances left by those before
    // it. When the same instance is both gone and heard, the removal must be reported first; the
    // other way round a listener would end up without a service that is still there. Hic was never
    // found, so its loss is silent.
    const Step steps[] = {
        {"heard",
         {ptr(TYPE, "Kasa"), ptr(other, "Yabanci"), a("KASA-1.local.", 1)},
         {},
         "found Kasa._tezgaro-pos._tcp.local."},
        {"heard again, under another case", {ptr(upper, "KASA"), ptr(TYPE, "Kasa")}, {}, ""},
        {"a second one", {ptr(TYPE, "Masa")}, {}, "found Masa._tezgaro-pos._tcp.local."},
        {"gone and back in one response",
         {ptr(TYPE, "Kasa")},
         {ptr(TYPE, "Kasa")},
         "removed Kasa._tezgaro-pos._tcp.local., found Kasa._tezgaro-pos._tcp.local."},
        {"an unknown one gone", {}, {ptr(TYPE, "Hic")}, ""},
        {"gone", {}, {ptr(TYPE, "Masa")}, "removed Masa._tezgaro-pos._tcp.local."},
    };
    for (const auto& s : steps) EXPECT_EQ(described(browse_changes(browse, s.heard, s.gone)), s.events) << s.name;
    // Kasa remains; Masa was found in the third step and removed in the last.
    EXPECT_EQ(browse.instances.size(), 1u);
}

TEST(ResolveStep, AsksForWhatIsMissingOnceASecondThenReportsChangesOnly) {
    const BrowseSearch browse{.type = TYPE};
    // The calls below share this instance and one cache, so the outcome of each depends on the
    // calls before it and on their order.
    BrowseInstance instance{.full = Name{{"Kasa", "_tezgaro-pos", "_tcp", "local"}}};
    RecordCache cache;
    const auto srv_code = std::to_string(code(wire::RecordType::srv));
    const auto txt_code = std::to_string(code(wire::RecordType::txt));
    const auto a_code = std::to_string(code(wire::RecordType::a));

    auto step = resolve_step(browse, instance, cache, T0);
    // With an empty cache the host is unknown, so SRV and TXT are asked for first; the address
    // question has to wait for the SRV target.
    EXPECT_EQ(described(step.ask),
              srv_code + " Kasa._tezgaro-pos._tcp.local. QU, " + txt_code + " Kasa._tezgaro-pos._tcp.local. QU");
    EXPECT_FALSE(step.report);
    EXPECT_TRUE(resolve_step(browse, instance, cache, T0 + 999ms).ask.empty());

    cache.insert(srv("Kasa", "KASA-1.local."), T0);
    cache.insert(txt("Kasa", "role=master"), T0);
    // A full second after the first questions, asking is allowed again. The A question carries no
    // QU although it is the first of its type: the instance has already used its unicast request.
    step = resolve_step(browse, instance, cache, T0 + 1s);
    EXPECT_EQ(described(step.ask), a_code + " KASA-1.local.");
    EXPECT_FALSE(step.report);

    cache.insert(a("KASA-1.local.", 7), T0 + 1s);
    // Nothing is missing now, so the report comes at once, only half a second after the last
    // question.
    step = resolve_step(browse, instance, cache, T0 + 1500ms);
    EXPECT_TRUE(step.ask.empty());
    ASSERT_TRUE(step.report);
    EXPECT_EQ(step.report->host, "KASA-1.local.");
    EXPECT_EQ(step.report->port, 5984);
    EXPECT_EQ(step.report->txt, std::vector<std::string>{"role=master"});
    EXPECT_EQ(step.report->addresses.size(), 1u);
    // The cache holds the same data as at the last report, so there is nothing new to tell.
    EXPECT_FALSE(resolve_step(browse, instance, cache, T0 + 2s).report);

    // The new TXT record has cache flush set and comes 2 s after the old one, so it replaces it
    // and the report holds one string, not two.
    cache.insert(txt("Kasa", "role=satellite"), T0 + 2s);
    step = resolve_step(browse, instance, cache, T0 + 2s);
    ASSERT_TRUE(step.report);
    EXPECT_EQ(step.report->txt, std::vector<std::string>{"role=satellite"});
}

TEST(LookupGrowth, ReportsTheWholeSetWhenANewAddressIsHeard) {
    LookupSearch lookup{.host = Name::from_dotted("KASA-1.local.")};
    RecordCache cache;
    EXPECT_FALSE(lookup_growth(lookup, cache, T0));
    // The record spells the host in lower case while the search uses upper case; the names must
    // still match.
    cache.insert(a("kasa-1.local.", 1), T0);
    auto grown = lookup_growth(lookup, cache, T0);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->addresses.size(), 1u);
    EXPECT_FALSE(lookup_growth(lookup, cache, T0));
    // Both addresses arrive at T0, so the cache-flush bit does not push out the first. The report
    // then carries the two together, not the new one alone.
    cache.insert(a("KASA-1.local.", 2), T0);
    grown = lookup_growth(lookup, cache, T0);
    ASSERT_TRUE(grown);
    EXPECT_EQ(grown->host, "KASA-1.local.");
    EXPECT_EQ(grown->addresses.size(), 2u);
}

}  // namespace
}  // namespace tezgaro::mdns::detail::searches_tests
