// Discovery's budget, the mDNS phase with its filters and failures, the merge with the scan and the order.
#include "common/record.hpp"
#include "printer/discovery_private.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

using namespace tezgaro;
using namespace tezgaro::printer;
using boost::asio::ip::make_address;
using boost::asio::ip::make_address_v4;
using std::chrono::milliseconds;

// An absent budget becomes 5000 ms and the others are held between 250 and 30000 ms. UINT64_MAX
// does not fit a signed millisecond count, so the clamp must come before the conversion or the
// budget could turn negative. The mDNS share is a whole-number third with a ceiling: 5000 / 3 =
// 1666 is cut to 1500, 3000 gives 1000, and 250 gives 83 with the remainder dropped.
TEST(Discovery, TheBudgetIsClampedAndTheMdnsPhaseIsAThirdOfItAtMost1500Ms) {
    EXPECT_EQ(discovery_budget(std::nullopt), milliseconds(5000));
    EXPECT_EQ(discovery_budget(0), milliseconds(250));
    EXPECT_EQ(discovery_budget(100), milliseconds(250));
    EXPECT_EQ(discovery_budget(3000), milliseconds(3000));
    EXPECT_EQ(discovery_budget(60000), milliseconds(30000));
    EXPECT_EQ(discovery_budget(UINT64_MAX), milliseconds(30000));
    EXPECT_EQ(mdns_phase_length(milliseconds(5000)), milliseconds(1500));
    EXPECT_EQ(mdns_phase_length(milliseconds(3000)), milliseconds(1000));
    EXPECT_EQ(mdns_phase_length(milliseconds(250)), milliseconds(83));
}

// The record is compared as encoded text, so the order of the keys counts, and so does writing
// unknown fields as null instead of leaving them out. The time is passed in by the caller and
// copied into last_seen as it stands.
TEST(Discovery, RecordsAreWrittenWithNullsAndScannedOnesNameTheAddress) {
    const auto records = scanned_printers({make_address_v4("10.77.0.200")}, "2024-05-01T10:00:00.000Z");
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(common::json::encode(records.front()),
              R"({"id":"ip_scan:10.77.0.200:9100","ip":"10.77.0.200","name":"ESC/POS 10.77.0.200","model":null,)"
              R"("manufacturer":null,"protocol":"raw","port":9100,"discovery_method":"ip_scan",)"
              R"("last_seen":"2024-05-01T10:00:00.000Z"})");
    EXPECT_TRUE(scanned_printers({}, "x").empty());
}

TEST(Discovery, TheMapOrdersByAddressTextAndTheFirstOrLastRecordWinsAsAsked) {
    PrinterMap map;
    const auto mdns = [](const char* ip, const char* protocol) {
        return DiscoveredPrinter::make(make_address_v4(ip), "n", std::nullopt, std::nullopt, protocol, METHOD_MDNS,
                                       "t");
    };
    record_printer(map, mdns("10.77.0.5", "_ipp._tcp.local."));
    // record_printer replaces what is stored for the address, so the protocol of this second
    // record is the one expected below.
    record_printer(map, mdns("10.77.0.5", "_printer._tcp.local."));
    add_if_new(map, scanned_printers({make_address_v4("10.77.0.5")}, "t").front());
    add_if_new(map, scanned_printers({make_address_v4("10.77.0.200")}, "t").front());
    ASSERT_EQ(map.size(), 2u);
    EXPECT_EQ(map.begin()->second.ip, "10.77.0.200");
    EXPECT_EQ(std::next(map.begin())->second.protocol, "_printer._tcp.local.");
    EXPECT_EQ(std::next(map.begin())->second.discovery_method, "mdns");
}

// mDNS as a script: what starting, searching and stopping answer, and the finds handed out on the first pass.
struct ScriptedMdns {
    // An error that is set makes its step fail with that text. browse_error_for is different: it
    // holds the service type whose browse is refused, and the text is then always "browse
    // refused".
    std::optional<std::string> start_error, lookup_error, browse_error_for, stop_error;
    std::vector<MdnsFind> finds;
    std::vector<std::string> searches;  // what was started, in order
};

// Discovery owns and destroys this object, so everything a test wants to look at afterwards is
// kept in the script behind the reference. The script must therefore outlive the discovery run.
class ScriptedBrowsing final : public MdnsBrowsing {
public:
    explicit ScriptedBrowsing(ScriptedMdns& script) : script_(script) {}
    std::expected<void, std::string> resolve_hostname(std::string_view host, milliseconds) override {
        // The host is noted before the error is looked at, so a failed lookup still shows up in
        // searches. browse does the opposite and notes a type only once it was accepted.
        script_.searches.emplace_back(host);
        if (script_.lookup_error) return std::unexpected(*script_.lookup_error);
        return {};
    }
    std::expected<void, std::string> browse(std::string_view type) override {
        // An empty optional never equals a string_view, so with browse_error_for unset no type is
        // refused.
        if (script_.browse_error_for == type) return std::unexpected("browse refused");
        script_.searches.emplace_back(type);
        return {};
    }
    // The exchange leaves the script's list empty, so later passes get nothing and no find is
    // handed out twice.
    std::vector<MdnsFind> take_ready() override { return std::exchange(script_.finds, {}); }
    std::expected<void, std::string> shutdown() override {
        if (script_.stop_error) return std::unexpected(*script_.stop_error);
        return {};
    }

private:
    ScriptedMdns& script_;
};

struct Network {
    std::vector<network::InterfaceAddress> interfaces = {
        {.index = 2, .name = "v0", .address = make_address("10.77.0.1"), .prefix_length = 24, .up = true}};
    std::optional<std::string> interface_error;
    std::set<std::string> listening = {"10.77.0.5", "10.77.0.200"};
    // Held while a probe appends to probed, so that probes may run on several threads at once. The
    // tests read probed without it, which is fine only after discover_printers has returned.
    std::mutex m;
    std::vector<std::string> probed;
};

// The three functions capture script and net by reference, so both must live for as long as the
// returned sources are used.
DiscoverySources sources(ScriptedMdns& script, Network& net) {
    return DiscoverySources{
        .start_mdns = [&script]() -> std::expected<std::unique_ptr<MdnsBrowsing>, std::string> {
            if (script.start_error) return std::unexpected(*script.start_error);
            return std::make_unique<ScriptedBrowsing>(script);
        },
        .interfaces = [&net]() -> std::expected<std::vector<network::InterfaceAddress>, std::string> {
            if (net.interface_error) return std::unexpected(*net.interface_error);
            return net.interfaces;
        },
        .probe =
            [&net](const boost::asio::ip::address_v4& a, milliseconds) {
                std::lock_guard lock(net.m);
                net.probed.push_back(a.to_string());
                // The answer comes at once and the timeout is ignored, so an address outside
                // listening costs the test no waiting time.
                return net.listening.contains(a.to_string());
            },
    };
}

// Flattens a result into text so that one comparison covers order, fields and errors. An absent
// field prints as "-" but an empty string prints as nothing, which keeps the two apart: the empty
// manufacturer below shows up as two spaces after TM-T20.
std::string summary(const std::expected<std::vector<DiscoveredPrinter>, PrinterError>& found) {
    if (!found) return std::string(found.error().code()) + ": " + found.error().detail;
    std::string out;
    for (const auto& p : found.value()) {
        out += p.ip + " " + p.discovery_method + " " + p.name.value_or("-") + " " + p.model.value_or("-") + " " +
            p.manufacturer.value_or("-") + " " + p.protocol.value_or("-") + "\n";
    }
    return out;
}

TEST(Discovery, MdnsRecordsWinOverTheScanAndOnlyPrivateAddressesThatAnswerAreListed) {
    ScriptedMdns script;
    script.finds = {
        {.name = "tezgaro-printer.local.", .addresses = {make_address_v4("10.77.0.200")}, .protocol = "mdns-hostname"},
        {.name = "Mutfak._ipp._tcp.local.",
         .addresses = {make_address_v4("10.77.0.5"), make_address_v4("203.0.113.7")},
         .model = "TM-T20",
         .manufacturer = "",
         .protocol = "_ipp._tcp.local."},
        {.name = "Kapali._printer._tcp.local.",
         .addresses = {make_address_v4("10.77.0.6")},
         .protocol = "_printer._tcp.local."},
        {.name = "Kasa._ipps._tcp.local.",
         .addresses = {make_address_v4("10.77.0.200")},
         .protocol = "_ipps._tcp.local."},
    };
    Network net;
    const auto found = discover_printers(milliseconds(250), sources(script, net));
    EXPECT_EQ(summary(found),
              "10.77.0.200 mdns Kasa._ipps._tcp.local. - - _ipps._tcp.local.\n"
              "10.77.0.5 mdns Mutfak._ipp._tcp.local. TM-T20  _ipp._tcp.local.\n");
    // Being absent from the list is not enough: a public address that mDNS announces must not even
    // be connected to.
    EXPECT_EQ(std::ranges::count(net.probed, "203.0.113.7"), 0);
    // The hostname lookup comes first and then the five service types, in this fixed order.
    EXPECT_EQ(
        script.searches,
        (std::vector<std::string>{"tezgaro-printer.local.", "_tezgaroprint._tcp.local.", "_pdl-datastream._tcp.local.",
                                  "_printer._tcp.local.", "_ipp._tcp.local.", "_ipps._tcp.local."}));
    ASSERT_TRUE(found);
    // Both records carry the same time, so one run stamps its finds alike. 24 characters is the
    // length of a UTC time with milliseconds, such as 2024-05-01T10:00:00.000Z.
    EXPECT_EQ(found->front().last_seen, found->back().last_seen);
    EXPECT_EQ(found->front().last_seen.size(), 24u);
    EXPECT_TRUE(found->front().last_seen.ends_with("Z"));
}

// Runs each mDNS failure twice: on a network where the scan finds printers, which hides the error,
// and on a silent one, where the error is all there is to report.
TEST(Discovery, AnMdnsFailureIsReturnedOnlyWhenNothingWasFound) {
    const struct {
        ScriptedMdns script;
        std::string detail;
    } cases[] = {
        {{.start_error = "soket yok"}, "printer_discover could not start mDNS: soket yok"},
        {{.lookup_error = "arama yok"}, "printer_discover mDNS hostname lookup failed: arama yok"},
        {{.browse_error_for = "_printer._tcp.local."},
         "printer_discover mDNS browse failed for _printer._tcp.local.: browse refused"},
        {{.stop_error = "durmadı"}, "printer_discover could not stop mDNS: durmadı"},
    };
    // A copy, because cases is const while sources needs a script it can change. The errors stay
    // set after a run, so the same copy serves both calls.
    for (auto c : cases) {
        Network net;
        EXPECT_EQ(summary(discover_printers(milliseconds(3000), sources(c.script, net))),
                  "10.77.0.200 ip_scan ESC/POS 10.77.0.200 - - raw\n10.77.0.5 ip_scan ESC/POS 10.77.0.5 - - raw\n")
            << c.detail;
        Network silent;
        // The interface remains, so the scan still runs and merely finds nothing. That is what
        // lets the mDNS error through.
        silent.listening.clear();
        EXPECT_EQ(summary(discover_printers(milliseconds(250), sources(c.script, silent))),
                  "printer_discovery_failed: " + c.detail);
    }
}

// The find is private and its address answers, so it would be listed had the stop succeeded.
// Getting the error instead shows that a failed stop throws the finds away.
TEST(Discovery, AFailedStopDiscardsWhatMdnsFound) {
    ScriptedMdns script{.stop_error = "durmadı"};
    script.finds = {{.name = "n", .addresses = {make_address_v4("10.77.0.5")}, .protocol = "_ipp._tcp.local."}};
    Network net;
    net.interfaces.clear();
    EXPECT_EQ(summary(discover_printers(milliseconds(250), sources(script, net))),
              "printer_discovery_failed: printer_discover could not stop mDNS: durmadı");
}

// Unlike an mDNS failure, this one is returned even though mDNS has a find that answers its probe.
// The scan cannot run without the interface table, and a partial list is not passed off as a full
// one.
TEST(Discovery, AnInterfaceTableFailureIsAlwaysReturned) {
    ScriptedMdns script;
    script.finds = {{.name = "n", .addresses = {make_address_v4("10.77.0.5")}, .protocol = "_ipp._tcp.local."}};
    Network net;
    net.interface_error = "netlink kapalı";
    EXPECT_EQ(summary(discover_printers(milliseconds(3000), sources(script, net))),
              "printer_discovery_failed: printer_discover could not read network interfaces: netlink kapalı");
}

}  // namespace
