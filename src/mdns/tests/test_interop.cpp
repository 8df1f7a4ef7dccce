// Our responder and browser against python3-zeroconf in the other namespace (run through mdns_interop.sh).
#include "mdns/responder.hpp"
#include "peer_process.hpp"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/json/value_to.hpp>

#include <gtest/gtest.h>

#include <thread>

namespace tezgaro::mdns {
namespace {

using namespace std::chrono_literals;
using testing::event_for;
using testing::PeerProcess;
namespace json = boost::json;

constexpr const char* POS_TYPE = "_tezgaro-pos._tcp.local.";
constexpr const char* SATELLITE_TYPE = "_tezgaro-satellite._tcp.local.";
const auto OUR_ADDRESS = boost::asio::ip::make_address_v4("198.18.0.1");
const auto PEER_ADDRESS = boost::asio::ip::make_address_v4("198.18.0.2");

// The runtime our responder runs on: one thread, as the application's runtime would give it.
class Interop : public ::testing::Test {
protected:
    // The skip returns before the thread is started. TearDown is still called after a skip, which
    // is why it tests joinable().
    void SetUp() override {
        if (!std::getenv("LANPEER_NS")) GTEST_SKIP() << "runs inside src/testing/lanpeer.sh";
        runtime_ = std::thread([this] { io_.run(); });
    }
    void TearDown() override {
        // The guard has to go before the join: while it exists io_.run() does not return, and the
        // join would wait forever.
        work_.reset();
        if (runtime_.joinable()) runtime_.join();  // ends only when nothing of ours is left running
    }

    // The message after EXPECT_TRUE is evaluated only on failure, so error() is not called on a
    // result that holds a responder.
    Responder open() {
        auto responder = Responder::open(io_.get_executor());
        EXPECT_TRUE(responder.has_value()) << responder.error().text;
        return std::move(*responder);
    }

    // No addresses are passed; the ones peers see come from the interface through
    // enable_addr_auto.
    static ServiceInfo primary(const std::string& instance) {
        auto info = ServiceInfo::make(POS_TYPE, instance, "kasa-a.local.", {}, 5984,
                                      {{"role", "master"}, {"backend", "dorvikdb"}});
        EXPECT_TRUE(info.has_value());
        return std::move(*info).enable_addr_auto();
    }

    // Events of other kinds met on the way are thrown away, so callers must ask for kinds in the
    // order they arrive. Want cannot be deduced from the arguments, so both template arguments are
    // written out at each call.
    template <typename Event, typename Want>
    static std::optional<Want> next_of(Search<Event>& search, std::chrono::milliseconds timeout) {
        // One deadline for the whole search; a stream of unwanted events does not extend it.
        const auto deadline = std::chrono::steady_clock::now() + timeout;
        while (auto event = search.next(deadline)) {
            if (auto* want = std::get_if<Want>(&*event)) return *want;
        }
        return std::nullopt;
    }

    // io_ must stay declared before work_, whose initializer uses it and which has to be destroyed
    // first.
    boost::asio::io_context io_;
    std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>> work_{
        boost::asio::make_work_guard(io_)};
    std::thread runtime_;
};

// -1 stands for a record that is not listed, which keeps it apart from a real lifetime of 0.
int64_t ttl_of(const json::object& e, const char* record) {
    const auto& ttls = e.at("ttls").as_object();
    return ttls.contains(record) ? ttls.at(record).to_number<int64_t>() : -1;
}

TEST_F(Interop, ZeroconfResolvesOurRegistrationAndSeesItsGoodbyeLongBeforeTheTtl) {
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    peer.command(std::string("browse ") + POS_TYPE);
    // The peer has to be browsing before the service is registered, so that it is there to hear
    // the announcement.
    ASSERT_TRUE(peer.wait_for(event_for("browsing"), 10s));

    auto responder = open();
    const auto info = primary("Tezgaro-POS-Master-interop");
    const std::string fullname = info.fullname();
    ASSERT_TRUE(responder.register_service(info).has_value());
    // A second registration under the same full name is refused while the first one stands.
    EXPECT_FALSE(responder.register_service(primary("Tezgaro-POS-Master-interop")).has_value());

    const auto added = peer.wait_for(event_for("added", fullname), 20s);
    ASSERT_TRUE(added) << "zeroconf never resolved our service";
    EXPECT_EQ(added->at("port").to_number<int64_t>(), 5984);
    EXPECT_EQ(added->at("server").as_string(), "kasa-a.local.");
    // primary() gave no address, so this one shows that the responder filled in that of its
    // interface.
    EXPECT_EQ(json::value_to<std::vector<std::string>>(added->at("addresses")), std::vector<std::string>{"198.18.0.1"});
    const auto& properties = added->at("properties").as_object();
    EXPECT_EQ(properties.size(), 2u);
    EXPECT_EQ(properties.at("role").as_string(), "master");
    EXPECT_EQ(properties.at("backend").as_string(), "dorvikdb");
    EXPECT_EQ(ttl_of(*added, "a"), 120);
    EXPECT_EQ(ttl_of(*added, "srv"), 4500);
    EXPECT_EQ(ttl_of(*added, "txt"), 4500);
    EXPECT_EQ(ttl_of(*added, "ptr"), 4500);

    const auto unregistered_at = std::chrono::steady_clock::now();
    // Unregistering goes by the full name, instance and type together, not by the instance name
    // alone.
    responder.unregister(fullname);
    // Without a goodbye the record would live 120 s (4500 s for the pointer); far less means the goodbye.
    ASSERT_TRUE(peer.wait_for(event_for("removed", fullname), 30s));
    EXPECT_LT(std::chrono::steady_clock::now() - unregistered_at, 60s);
    responder.shutdown();
}

// Silence is shown indirectly. The "Silent" handle is released, then a second handle registers
// "Polite" and shuts down properly. wait_for keeps the events it reads in seen(), so once the
// goodbye for "Polite" has arrived, an earlier one for "Silent" would be in that list.
TEST_F(Interop, ShutdownSaysGoodbyeButAReleasedHandleLeavesSilently) {
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    peer.command(std::string("browse ") + POS_TYPE);
    ASSERT_TRUE(peer.wait_for(event_for("browsing"), 10s));

    // This info is made only for its full name; the one registered below is a separate, equal one.
    const std::string silent = primary("Silent").fullname();
    {
        auto responder = open();
        ASSERT_TRUE(responder.register_service(primary("Silent")).has_value());
        ASSERT_TRUE(peer.wait_for(event_for("added", silent), 20s));
    }  // released: no goodbye
    auto second = open();
    const std::string polite = primary("Polite").fullname();
    ASSERT_TRUE(second.register_service(primary("Polite")).has_value());
    ASSERT_TRUE(peer.wait_for(event_for("added", polite), 20s));
    second.shutdown();
    ASSERT_TRUE(peer.wait_for(event_for("removed", polite), 30s));
    // Anything the first handle sent went out before the second one even opened.
    for (const auto& e : peer.seen()) EXPECT_FALSE(event_for("removed", silent)(e)) << "a released handle said goodbye";
}

TEST_F(Interop, OurBrowserResolvesZeroconfsSatellite) {
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    // The words after the type are the instance name, the port and one TXT property; the checks
    // below expect them back as port 0 and terminalId "T9".
    peer.command(std::string("register ") + SATELLITE_TYPE + " Tezgaro-Satellite-T9 0 terminalId=T9");
    ASSERT_TRUE(peer.wait_for(event_for("registered"), 15s));

    auto responder = open();
    auto browser = responder.browse(SATELLITE_TYPE);
    ASSERT_TRUE(browser.has_value()) << browser.error().text;
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    // Read with next() and not next_of, because SearchStarted must be the very first event and
    // next_of would skip whatever came before it.
    auto first = browser->next(deadline);
    ASSERT_TRUE(first && std::holds_alternative<SearchStarted>(*first));
    const auto found = next_of<BrowseEvent, ServiceFound>(*browser, 20s);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->fullname, std::string("Tezgaro-Satellite-T9.") + SATELLITE_TYPE);
    // ServiceFound has to be fetched before this: asking for ResolvedService first would discard
    // it on the way.
    const auto resolved = next_of<BrowseEvent, ResolvedService>(*browser, 20s);
    ASSERT_TRUE(resolved) << "our browser never resolved zeroconf's service";
    EXPECT_EQ(resolved->fullname, found->fullname);
    EXPECT_EQ(resolved->host, "lanpeer-b.local.");
    EXPECT_EQ(resolved->port, 0);
    EXPECT_EQ(resolved->addresses, std::set{PEER_ADDRESS});
    EXPECT_EQ(resolved->txt_value("terminalId"), "T9");
    // TXT keys are matched without letter case, and a key that was not sent gives nullopt, not an
    // empty string.
    EXPECT_EQ(resolved->txt_value("TERMINALID"), "T9");
    EXPECT_EQ(resolved->txt_value("role"), std::nullopt);

    responder.shutdown();
    // The extra parentheses are needed because the preprocessor would take the comma between the
    // template arguments for one between macro arguments.
    EXPECT_TRUE((next_of<BrowseEvent, SearchStopped>(*browser, 10s)));
}

// A printer that multicast its answer within the last second may not multicast it again: a scan right after
// another hears it only when its first question asks for a unicast reply.
TEST_F(Interop, AScanRightAfterAnotherAsksForAUnicastReplyFirst) {
    constexpr const char* PRINTER_TYPE = "_pdl-datastream._tcp.local.";
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    peer.command(std::string("sniff ") + PRINTER_TYPE + " 2");
    // The browser may start only once the peer is sniffing. If the first question were missed, the
    // list checked below would no longer begin with it.
    ASSERT_TRUE(peer.wait_for(event_for("sniffing"), 15s));

    auto responder = open();
    auto browser = responder.browse(PRINTER_TYPE);
    ASSERT_TRUE(browser.has_value()) << browser.error().text;
    const auto sniffed = peer.wait_for(event_for("sniffed"), 30s);
    ASSERT_TRUE(sniffed) << "our browser's questions were not heard";
    // The whole list is compared, so the number of questions and their order count as well as the
    // flags.
    EXPECT_EQ(json::value_to<std::vector<bool>>(sniffed->at("unicast")), (std::vector<bool>{true, false}))
        << "the first question asks for a unicast reply, the repeats do not";
    responder.shutdown();
}

TEST_F(Interop, HostLookupFindsZeroconfsHostAndAnUnknownNameEndsEmptyAtItsDeadline) {
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    peer.command(std::string("register ") + SATELLITE_TYPE + " Tezgaro-Satellite-H 0 terminalId=H");
    ASSERT_TRUE(peer.wait_for(event_for("registered"), 15s));

    auto responder = open();
    auto known = responder.resolve_hostname("lanpeer-b.local.", 10000ms);
    ASSERT_TRUE(known.has_value());
    const auto addresses = next_of<HostEvent, HostAddresses>(*known, 15s);
    ASSERT_TRUE(addresses);
    EXPECT_EQ(addresses->host, "lanpeer-b.local.");
    EXPECT_EQ(addresses->addresses, std::set{PEER_ADDRESS});

    // Taken before the lookup starts, so the time measured at the end cannot come out shorter than
    // the lookup itself.
    const auto started = std::chrono::steady_clock::now();
    auto unknown = responder.resolve_hostname("nobody-here.local.", 1500ms);
    ASSERT_TRUE(unknown.has_value());
    std::optional<HostEvent> last;
    // The loop ends when next() has nothing more to give. The 30 s limit turns a lookup that does
    // not end into a failed check below, because the last event would then not be SearchStopped.
    while (auto event = unknown->next(started + 30s)) {
        EXPECT_FALSE(std::holds_alternative<HostAddresses>(*event));
        last = event;
    }
    ASSERT_TRUE(last && std::holds_alternative<SearchStopped>(*last));
    EXPECT_GE(std::chrono::steady_clock::now() - started, 1500ms) << "the lookup ended before its deadline";
    EXPECT_TRUE(unknown->finished());
    responder.shutdown();
}

TEST_F(Interop, ALegacyUnicastQuestionGetsAUnicastAnswerWithItsId) {
    PeerProcess peer;
    ASSERT_TRUE(peer.started());
    auto responder = open();
    const auto info = primary("Tezgaro-POS-Master-legacy");
    ASSERT_TRUE(responder.register_service(info).has_value());
    // The registration is posted; a question that overtakes it would find nothing, so ask until answered.
    std::optional<json::object> reply;
    // Up to five questions, each with 10 s for its reply, so a responder that stays silent fails
    // the test after about 50 s.
    for (int attempt = 0; attempt < 5 && !reply; ++attempt) {
        peer.command(std::string("legacy 198.18.0.1 ") + POS_TYPE);
        reply = peer.wait_for(event_for("legacy"), 10s);
    }
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->at("id").to_number<int64_t>(), 0x4242);
    EXPECT_EQ(reply->at("sender_port").to_number<int64_t>(), 5353);
    // The reply repeats the question, which multicast answers normally leave out but a plain DNS
    // client expects.
    EXPECT_EQ(json::value_to<std::vector<std::string>>(reply->at("questions")), std::vector<std::string>{POS_TYPE});
    const auto& answers = reply->at("answers").as_array();
    // Must be an ASSERT: with no answers the loop would check nothing, and answers[0] would be out
    // of range.
    ASSERT_FALSE(answers.empty());
    // The rules as_legacy_unicast applies, seen from the receiving side: lifetimes of at most 10 s
    // and no cache-flush bit.
    for (const auto& a : answers) {
        EXPECT_LE(a.at("ttl").to_number<int64_t>(), 10);
        EXPECT_FALSE(a.at("unique").as_bool());
    }
    // The question asked for the type, so the first answer is its pointer record, which is named
    // after the type and not the instance.
    EXPECT_EQ(answers[0].at("name").as_string(), POS_TYPE);
    responder.shutdown();
}

}  // namespace
}  // namespace tezgaro::mdns
