// The gateway's start over simulated bands: which file it takes, what each failing step writes, what the
// serving gateway puts into BandState, and that its stop frees the port and empties the state.
#include "band/gateway.hpp"
#include "band/tests/fake_app.hpp"

#include "band/testing/bytes.hpp"
#include "band/testing/session_run.hpp"
#include "band/testing/sim_band.hpp"
#include "testing/temp_folder.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <map>
#include <mutex>

namespace {

using namespace std::chrono_literals;
using namespace tezgaro::wristband;
namespace bt = band::testing;
using tezgaro::testing::TempFolder;
using tezgaro::wristband::testing::FakeApp;

// One band record whose address ends in `last` as two hex digits: 3 gives "03", 26 gives "1A".
// Keep it within 0 to 255, as the buffer has room for two digits and the null. The key is the one
// the simulated bands use.
std::string band_json(const std::string& id, int last) {
    return R"({"id":")" + id + R"(","label":"Bar","address":"AA:BB:CC:DD:EE:)" + (last < 16 ? "0" : "") +
        [&] {
            char b[3];
            std::snprintf(b, sizeof b, "%X", last);
            return std::string(b);
        }() +
        R"(","auth_key_hex":")" + bt::session_key_hex() + R"("})";
}

void write(const std::filesystem::path& path, const std::string& text) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the text is on disk before a
    // gateway reads it.
    std::ofstream(path) << text;
}

// Locked because the gateway's thread appends while the test's thread reads.
struct Lines {
    std::mutex m;
    std::vector<std::string> out, err;
    // Standard output's lines come first, then standard error's, so the order between the two
    // streams is not kept. Each expected list here has at most one line.
    std::vector<std::string> all() {
        std::lock_guard lock(m);
        auto both = out;
        both.insert(both.end(), err.begin(), err.end());
        return both;
    }
};

// One start: its options writing into `lines`, the simulated bands behind the central.
struct Start {
    // The callbacks share ownership of the lines and the promise, so they stay valid even if the
    // gateway outlives this object. A Start is good for one serving gateway, because a promise can
    // be set only once.
    explicit Start(std::map<std::string, std::string> env = {}, std::vector<std::shared_ptr<bt::SimBand>> sims = {})
        : lines(std::make_shared<Lines>()) {
        // Port 0 lets the system pick a free port, so tests running side by side do not collide.
        options.address = "127.0.0.1:0";
        options.out = [l = lines](std::string_view line) {
            std::lock_guard lock(l->m);
            l->out.emplace_back(line);
        };
        options.err = [l = lines](std::string_view line) {
            std::lock_guard lock(l->m);
            l->err.emplace_back(line);
        };
        options.environment = [env](std::string_view name) -> std::optional<std::string> {
            const auto it = env.find(std::string(name));
            if (it == env.end()) return std::nullopt;
            return it->second;
        };
        options.central = [sims](boost::asio::any_io_executor) -> std::shared_ptr<band::ble::Central> {
            std::vector<std::shared_ptr<band::ble::Adapter>> adapters;
            // With no simulated bands the central lists no adapter at all, which is how a case
            // reaches the missing adapter's line.
            if (!sims.empty()) adapters.push_back(std::make_shared<bt::SimAdapter>(sims));
            return std::make_shared<bt::SimCentral>(adapters);
        };
        options.on_listening = [bound = bound](const boost::asio::ip::tcp::endpoint& e) { bound->set_value(e.port()); };
    }
    std::shared_ptr<Lines> lines;
    std::shared_ptr<std::promise<uint16_t>> bound = std::make_shared<std::promise<uint16_t>>();
    GatewayOptions options;
};

// Addresses end in 1 to count, matching the number given to band_json: band_json("b1", 2) is found
// at the second band made here.
std::vector<std::shared_ptr<bt::SimBand>> sims(int count) {
    std::vector<std::shared_ptr<bt::SimBand>> out;
    for (int i = 1; i <= count; ++i)
        out.push_back(bt::SimBand::make(
            bt::SimBandConfig{.address = {0xAA, 0xBB, 0xCC, 0xDD, 0xEE, std::uint8_t(i)}, .key = bt::session_key()}));
    return out;
}

// Each case ends its start before anything is served, so the wait for the task's end is enough and
// stop() is not needed to see the result.
TEST(GatewayStart, StartsThatEndWithOneLine) {
    TempFolder folder;
    const auto data = folder / "data";
    const auto good = folder / "good.json";
    write(good, R"({"bands":[)" + band_json("b1", 1) + "]}");
    // Cut off after ten characters, which is the column the expected parse error names.
    write(folder / "bad.json", R"({"bands":[)");
    write(folder / "empty.json", R"({"bands":[]})");
    std::filesystem::create_directories(folder / "a folder");
    // Creates a folder with a quote and a backslash in its name. The case asks for none.json in
    // it, which does not exist, so the escaped path shows up in the line.
    write(folder / "q\"uo\\te" / "x.json", "{}");
    const std::string data_file = (data / "band.config.json").string();
    struct Case {
        std::optional<std::string> config;  // TEZGARO_BAND_CONFIG
        bool data_file_exists;
        int adapters_bands;  // 0: no adapter
        std::vector<std::string> lines;
    };
    const std::string missing = (folder / "missing.json").string();
    const std::string odd = (folder / "q\"uo\\te" / "none.json").string();
    const std::string odd_quoted = (folder / "q\\\"uo\\\\te" / "none.json").string();
    // The first three cases find no file and list what was tried, the variable's path ahead of the
    // data folder's. The others find their file and then fail to parse it, find no bands in it, or
    // find no adapter.
    const Case cases[] = {
        {std::nullopt,
         false,
         1,
         {"[Band] band.config.json bulunamadı — bileklik gateway'i kapalı (aranan: [\"" + data_file + "\"])."}},
        {missing,
         false,
         1,
         {"[Band] band.config.json bulunamadı — bileklik gateway'i kapalı (aranan: [\"" + missing + "\", \"" +
          data_file + "\"])."}},
        {odd,
         false,
         1,
         {"[Band] band.config.json bulunamadı — bileklik gateway'i kapalı (aranan: [\"" + odd_quoted + "\", \"" +
          data_file + "\"])."}},
        {(folder / "bad.json").string(),
         false,
         1,
         {"[Band] Gateway başlatılamadı: " + (folder / "bad.json").string() +
          " geçersiz JSON: EOF while parsing a list at line 1 column 10"}},
        {(folder / "empty.json").string(), false, 1, {}},
        {good.string(),
         false,
         0,
         {"[Band] Gateway başlatılamadı: hiç BLE adaptörü bulunamadı — bu makinede Bluetooth donanımı yok mu?"}},
    };
    for (const auto& c : cases) {
        std::map<std::string, std::string> env;
        if (c.config) env["TEZGARO_BAND_CONFIG"] = *c.config;
        Start start(env, sims(c.adapters_bands));
        FakeApp app(data);
        auto gateway = BandGateway::run_band_gateway(app, start.options);
        // The lines are written before the task ends, so after this wait none can still be on its
        // way.
        ASSERT_TRUE(gateway->wait_until_ended(30s)) << c.config.value_or("-");
        EXPECT_EQ(start.lines->all(), c.lines) << c.config.value_or("-");
        EXPECT_FALSE(app.states().band.connection->get());
    }

    // A folder named by the variable is passed over like a missing file.
    write(data / "band.config.json", R"({"bands":[]})");
    // The silence asserted below shows that the second candidate was taken: its empty band list
    // ends without a line, while choosing the folder or finding no file would have written one.
    Start start({{"TEZGARO_BAND_CONFIG", (folder / "a folder").string()}}, sims(1));
    FakeApp app(data);
    auto gateway = BandGateway::run_band_gateway(app, start.options);
    ASSERT_TRUE(gateway->wait_until_ended(30s));
    EXPECT_TRUE(start.lines->all().empty());
}

// The expected line is built in layers: the start's failure prefix, then the listing text, then
// the central's own error.
TEST(GatewayStart, ListingFailureNamesItsCause) {
    TempFolder folder;
    write(folder / "band.config.json", R"({"bands":[)" + band_json("b1", 1) + "]}");
    Start start({}, sims(1));
    // Replaces the central set by Start, so the simulated band passed above is never reached.
    start.options.central = [](boost::asio::any_io_executor) -> std::shared_ptr<band::ble::Central> {
        struct Broken : band::ble::Central {
            band::ble::Awaitable<band::Result<std::vector<std::shared_ptr<band::ble::Adapter>>>> adapters() override {
                co_return band::fail("org.bluez yok");
            }
        };
        return std::make_shared<Broken>();
    };
    // Start has an empty environment here, so the file is found through the data folder.
    FakeApp app(folder.path());
    auto gateway = BandGateway::run_band_gateway(app, start.options);
    ASSERT_TRUE(gateway->wait_until_ended(30s));
    EXPECT_EQ(start.lines->all(),
              std::vector<std::string>{"[Band] Gateway başlatılamadı: BLE adaptörleri listelenemedi: org.bluez yok"});
}

TEST(GatewayStart, ServesUntilStoppedAndFreesThePort) {
    TempFolder folder;
    // b1 twice: the later record wins (its address is the second band's).
    write(folder / "band.config.json",
          R"({"bands":[)" + band_json("b1", 1) + "," + band_json("b2", 3) + "," + band_json("b1", 2) + "]}");
    // Three bands, because the records use the addresses ending in 1, 3 and 2.
    Start start({}, sims(3));
    FakeApp app(folder.path());
    auto gateway = BandGateway::run_band_gateway(app, start.options);
    auto bound = start.bound->get_future();
    // The port is handed over after the slot and the serving line are written, so the checks below
    // need no further waiting.
    ASSERT_EQ(bound.wait_for(30s), std::future_status::ready);
    const uint16_t port = bound.get();
    const auto connection = app.states().band.connection->get();
    ASSERT_TRUE(connection);
    EXPECT_EQ(connection->url, "http://127.0.0.1:" + std::to_string(port));
    // 64 lowercase hex digits, which is 32 bytes.
    EXPECT_EQ(connection->token.size(), 64u);
    EXPECT_EQ(connection->token.find_first_not_of("0123456789abcdef"), std::string::npos);
    const auto lines = start.lines->all();
    ASSERT_EQ(lines.size(), 1u);
    // The count is 3 although b1 appears twice: it counts the records of the file, not the
    // distinct ids.
    EXPECT_EQ(lines[0],
              "[Band] Gateway yayında -> http://127.0.0.1:" + std::to_string(port) +
                  " (3 bant, config: " + (folder / "band.config.json").string() + ")");
    // The token must not appear on the console.
    EXPECT_EQ(lines[0].find(connection->token), std::string::npos);

    // The same port held by another gateway: the bind line, and its state stays empty.
    Start second({}, sims(1));
    // The fixed port replaces port 0 to force a clash while the first gateway still listens.
    second.options.address = "127.0.0.1:" + std::to_string(port);
    // A handle of its own, so the empty slot checked below cannot be confused with the first
    // gateway's filled one.
    FakeApp other(folder.path());
    auto refused = BandGateway::run_band_gateway(other, second.options);
    ASSERT_TRUE(refused->wait_until_ended(30s));
    const auto bind_lines = second.lines->all();
    ASSERT_EQ(bind_lines.size(), 1u);
    // Only the beginning is compared, since the rest is the system's own error message.
    EXPECT_TRUE(bind_lines[0].starts_with("[Band] Gateway başlatılamadı: 127.0.0.1:" + std::to_string(port) +
                                          " bağlanamadı (bağımsız alt-projeler/apps/band çalışıyor olabilir): "))
        << bind_lines[0];
    EXPECT_FALSE(other.states().band.connection->get());

    gateway->stop();
    EXPECT_TRUE(gateway->ended());
    EXPECT_FALSE(app.states().band.connection->get());
    boost::asio::io_context io;
    boost::asio::ip::tcp::acceptor again(io);
    boost::system::error_code ec;
    again.open(boost::asio::ip::tcp::v4(), ec);
    // Binds straight after stop() with no retry and without asking for address reuse, so a
    // listener still open at that moment would fail the test.
    again.bind({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    EXPECT_FALSE(ec) << "the port is free once the gateway stopped: " << ec.message();
}

TEST(GatewayStart, AFailedRandomSourceFailsTheStartInsteadOfAWeakerToken) {
    TempFolder folder;
    write(folder / "band.config.json", R"({"bands":[)" + band_json("b1", 1) + "]}");
    Start start({}, sims(1));
    FakeApp app(folder.path());
    std::unique_ptr<BandGateway> gateway;
    {
        // Must live until the task has ended, because the token is drawn on the gateway's thread.
        // The wait inside this block ensures that, and the gateway is declared outside so that it
        // outlives the block.
        bt::FailingRandom failing;
        gateway = BandGateway::run_band_gateway(app, start.options);
        ASSERT_TRUE(gateway->wait_until_ended(30s));
    }
    const auto lines = start.lines->all();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_TRUE(lines[0].starts_with("[Band] Gateway başlatılamadı: ")) << lines[0];
    // The token is drawn before the bind and before the slot is filled, so a failure there leaves
    // no connection behind.
    EXPECT_FALSE(app.states().band.connection->get());
}

}  // namespace
