/*
 * Starts and stops the hub on temporary folders and loopback ports and checks what it logs, what
 * it answers and when it lets go of its store. Log lines and worker calls go through
 * recording_deps into one Recorder, so their order can be compared as a single list. Tests about
 * waiting hand the start a manual clock and run it through in_virtual_time, which moves that clock
 * while the start blocks on another thread. A stopped hub leaves its store under store_key_path,
 * outside the server object; tests put a store there or take one out to see what the next start
 * would meet.
 */
#include "backend/mod.hpp"
#include "backend/released_databases.hpp"
#include "backend/remote/remote_sync_target.hpp"
#include "backend/serve.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/temp_folder.hpp"

#include <dorvikdb/adapter_tlvd/adapter.hpp>
#include <dorvikdb/testing/store.hpp>
#include <tlvd/db.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <fmt/core.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <mutex>
#include <thread>

namespace tezgaro::backend {
namespace {

using namespace std::chrono_literals;
using common::async::Clock;
using dorvikdb::testing::run;
using lan_hub::LanHubStartError;
using testing::TempFolder;

// Lines and worker calls in the order they happened.
class Recorder {
public:
    // Locked because the hub may log from its own threads while the test thread reads.
    void add(std::string event) {
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
    }
    // Hands out the events and leaves the list empty, so a later take holds just what happened
    // since this one. Indexes into its result count from there.
    std::vector<std::string> take() {
        std::lock_guard lock(mutex_);
        return std::exchange(events_, {});
    }
    // The start's walks end on the runtime, at no fixed place among the other lines: counted, not recorded.
    void add_walks_end() {
        std::lock_guard lock(mutex_);
        ++walks_ended_;
    }
    int walks_ended() {
        std::lock_guard lock(mutex_);
        return walks_ended_;
    }

private:
    // Guards both the event list and the counter.
    std::mutex mutex_;
    std::vector<std::string> events_;
    int walks_ended_ = 0;
};

// A worker set that does no work: it notes that it was stopped and reports its end at once.
class RecordingWorkers final : public HubWorkers {
public:
    explicit RecordingWorkers(std::shared_ptr<Recorder> recorder) : recorder_(std::move(recorder)) {}
    void stop(std::function<void()> ended) override {
        // Recorded before ended() is called, so the line stands ahead of whatever the hub logs
        // once its workers are gone.
        recorder_->add("workers shutdown");
        // Called inside stop itself, so this set does not keep the hub's stop waiting.
        ended();
    }

private:
    // Shared with the log callback and the test, so the recorder lives as long as the last of
    // them.
    std::shared_ptr<Recorder> recorder_;
};

// Builds the dependencies with logging and workers redirected to the recorder. The callbacks hold
// their own reference to it. Tests that must not wait in real time pass a manual clock here and
// the same clock to in_virtual_time.
LanHubDeps recording_deps(const std::shared_ptr<Recorder>& recorder, Clock clock = Clock::steady()) {
    LanHubDeps deps;
    deps.clock = std::move(clock);
    deps.log = [recorder](HubLogStream, std::string_view line) {
        // Matched by its beginning, so the rest of the line may vary; the line is counted and kept
        // out of the event list.
        if (line.starts_with("[DorvikDB Backend] Başlangıç taramaları bitti")) return recorder->add_walks_end();
        recorder->add(std::string(line));
    };
    // Records the device id and the sequence the workers would start from, which lets a test check
    // both without running a real worker.
    deps.start_workers = [recorder](HubWorkersStart start) -> std::unique_ptr<HubWorkers> {
        recorder->add(fmt::format("workers start {} since {}", start.device_id, start.since.to_string()));
        return std::make_unique<RecordingWorkers>(recorder);
    };
    return deps;
}

// Fields not named here keep their defaults, so no workers are asked for unless a test sets
// start_workers itself.
lan_hub::LanHubStartOptions loopback_options() {
    return {.bind_host = "127.0.0.1", .terminal_secret = "secret-of-the-till-0123"};
}

// Runs a blocking start on a thread and moves the virtual clock to each deadline it sleeps for.
template <class F>
auto in_virtual_time(const Clock& clock, F body) {
    // The body needs a thread of its own: it blocks on the clock that the loop below has to move.
    auto done = std::async(std::launch::async, std::move(body));
    while (done.wait_for(100us) != std::future_status::ready) {
        // Jumps exactly to the next deadline and leaves the clock alone when nobody sleeps. Twenty
        // sleeps of 100 ms therefore add up to 2 s of virtual time, however long the test really
        // runs.
        if (auto deadline = clock.next_deadline()) clock.advance_to(*deadline);
    }
    // Returns the body's result, or rethrows what it threw.
    return done.get();
}

// Port 0 lets the system choose a free port, which the tests then read with lan_hub_port.
std::expected<void, LanHubStartError> start(lan_hub::LanServer& server, const std::filesystem::path& folder,
                                            const LanHubDeps& deps, uint16_t port = 0,
                                            lan_hub::LanHubStartOptions options = loopback_options()) {
    return start_lan_hub(server, folder, port, options, deps);
}

// The caller owns the descriptor and closes it. A failed connect is noted, but the negative value
// is still returned.
int connect_to(uint16_t port) {
    const int fd = testing::connect_ipv4("127.0.0.1", port);
    EXPECT_GE(fd, 0);
    return fd;
}

// Puts one document into the store file before a hub opens it, which is why the workers are later
// started since 1. The database goes out of scope on return and so gives the file up. A failed
// assertion here leaves this helper, not the calling test.
void write_one_document(const std::filesystem::path& folder) {
    auto adapter = dorvikdb::TlvdAdapter::open_with(folder / "alldata.tlvd", "alldata");
    ASSERT_TRUE(adapter.has_value()) << adapter.error().message();
    dorvikdb::Database db(std::make_shared<dorvikdb::TlvdAdapter>(std::move(*adapter)));
    ASSERT_TRUE(dorvikdb::testing::run(db.put("order-1", boost::json::object{{"total", 1}})).has_value());
}

TEST(LanHubStart, StartAndStopRunInOrderAroundTheWorkers) {
    TempFolder folder;
    write_one_document(folder.path());
    auto recorder = std::make_shared<Recorder>();
    {
        lan_hub::LanServer server;
        auto options = loopback_options();
        options.start_workers = true;
        ASSERT_TRUE(start(server, folder.path(), recording_deps(recorder), 0, options).has_value());
        // Read while the hub runs, because after the stop there is no port to ask for.
        const uint16_t port = *lan_hub_port(server);
        stop_lan_hub(server);
        // The order matters: the workers start once the server listens and before the hub calls
        // itself ready, and on the stop they shut down before the server is reported as stopped.
        // With no device id given they are named primary-native.
        EXPECT_EQ(recorder->take(),
                  (std::vector<std::string>{
                      "[DorvikDB Backend] Ana kasa LAN sunucusu başlatılıyor...",
                      "[DorvikDB Backend] Veritabanı dosyası: " + (folder / "alldata.tlvd").string(),
                      fmt::format("[DorvikDB HTTP Server] http://127.0.0.1:{} üzerinde dinliyor.", port),
                      "workers start primary-native since 1",
                      fmt::format("[DorvikDB Backend] Başarıyla başlatıldı ve Port {} üzerinde hazır!", port),
                      "workers shutdown",
                      "[DorvikDB Backend] HTTP sunucusu durduruldu.",
                  }));
        EXPECT_EQ(recorder->walks_ended(), 1) << "the stop returns after the start's walks, which say they ended";
        EXPECT_FALSE(lan_hub_port(server).has_value());
        // The listener is gone when the stop returns: a program started next never inherits it.
        EXPECT_LT(testing::connect_ipv4("127.0.0.1", port), 0) << "the port still accepts after the stop";
    }
    // Without the master role no worker set runs; the device id names the workers when there is one.
    lan_hub::LanServer server;
    ASSERT_TRUE(start(server, folder.path(), recording_deps(recorder)).has_value());
    stop_lan_hub(server);
    for (const auto& event : recorder->take()) EXPECT_FALSE(event.starts_with("workers")) << event;
    auto options = loopback_options();
    options.start_workers = true;
    options.device_id = "KASA-1";
    ASSERT_TRUE(start(server, folder.path(), recording_deps(recorder), 0, options).has_value());
    // The take in the loop above emptied the list, so the indexes count from this start: 0 is the
    // starting line, 1 the database file, 2 the listening address and 3 the workers.
    EXPECT_EQ(recorder->take().at(3), "workers start KASA-1 since 1");
}

TEST(LanHubStart, ARestartOnTheSameFolderTakesTheStoreBackFromItsConnections) {
    TempFolder folder;
    auto recorder = std::make_shared<Recorder>();
    lan_hub::LanServer server;
    ASSERT_TRUE(start(server, folder.path(), recording_deps(recorder)).has_value());
    std::vector<int> idle;
    // These connections send nothing, so the old server holds them open without a request to
    // finish.
    for (int i = 0; i < 4; ++i) idle.push_back(connect_to(*lan_hub_port(server)));
    // A restart stops first; the open connections end with the old server and the file is free again.
    ASSERT_TRUE(start(server, folder.path(), recording_deps(recorder)).has_value());
    const int fd = connect_to(*lan_hub_port(server));
    // 16 bytes of request line, 9 of Host header and 2 of closing blank line make 27. No pairing
    // key is sent.
    EXPECT_EQ(::write(fd, "GET / HTTP/1.1\r\nHost: x\r\n\r\n", 27), 27);
    char reply[12] = {};
    // Twelve bytes are just enough for the protocol, a space and the status code.
    EXPECT_EQ(::read(fd, reply, sizeof(reply)), 12);
    EXPECT_EQ(std::string_view(reply, 12), "HTTP/1.1 401");  // no caller: never the administrator
    ::close(fd);
    // Closed after the restart on purpose: had the clients gone first, the test would not show
    // that the hub ends their connections by itself.
    for (int old : idle) ::close(old);
}

// The status line and the body of one request over loopback.
std::string reply_to(uint16_t port, std::string_view key) {
    const int fd = connect_to(port);
    // Connection: close asks the server to end the connection after its reply; the read loop below
    // runs until that end and would otherwise go on waiting.
    const std::string request =
        "GET /alldata HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pairing-Key: " + std::string(key) + "\r\n\r\n";
    EXPECT_EQ(::write(fd, request.data(), request.size()), static_cast<ssize_t>(request.size()));
    std::string reply;
    char chunk[4096];
    // Collects chunks until the stream ends or a read fails; in both cases what arrived so far is
    // returned.
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<std::size_t>(n));
    ::close(fd);
    return reply;
}

TEST(LanHubStart, AHubStartedWithTheDefaultsChecksKeys) {
    TempFolder folder;
    lan_hub::LanServer server;
    // Default dependencies instead of the recording ones, so the key check seen here is the one a
    // plain start sets up.
    ASSERT_TRUE(start_lan_hub(server, folder.path(), 0, loopback_options(), LanHubDeps{}).has_value());
    const uint16_t port = *lan_hub_port(server);
    const std::string refused = reply_to(port, "not-the-secret");
    EXPECT_TRUE(refused.starts_with("HTTP/1.1 401")) << refused;
    // Looks for the header's name in the reply, because a 401 alone could also come from another
    // layer.
    EXPECT_NE(refused.find("X-Pairing-Key"), std::string::npos) << "the key check's own refusal: " << refused;
    EXPECT_TRUE(reply_to(port, loopback_options().terminal_secret).starts_with("HTTP/1.1 200")) << "the till's secret";
    stop_lan_hub(server);
}

TEST(LanHubStart, AHolderOfTheOldStoreFailsTheStartAfterFifteenSecondsAndIsWaitedForAgain) {
    TempFolder folder;
    auto clock = Clock::manual();
    auto recorder = std::make_shared<Recorder>();
    auto holder = dorvikdb::testing::memory_adapter();  // a slow connection's clone of the old store
    // Registered under the folder's key as a stopped hub would leave it. The test's own reference
    // keeps the store from counting as closed.
    put_released_database(store_key_path(folder.path()), holder);

    lan_hub::LanServer server;
    // The second round shows that a failed start does not forget the holder: the next one waits
    // the full 15 s again instead of opening the file beside it.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto before = clock.now();
        auto started =
            in_virtual_time(clock, [&] { return start(server, folder.path(), recording_deps(recorder, clock)); });
        ASSERT_FALSE(started.has_value());
        EXPECT_EQ(started.error().text(), "Önceki LAN sunucusu veritabanını 15 sn içinde bırakmadı.");
        EXPECT_GE(clock.now() - before, 15s) << "attempt " << attempt;
        // The upper bound leaves room for one short step past the limit, but not for a second
        // wait.
        EXPECT_LT(clock.now() - before, 15s + 100ms) << "attempt " << attempt;
        EXPECT_FALSE(lan_hub_port(server).has_value());
    }
    // Drops the test's reference, so the next start finds the old store free and gets through in
    // under a second of virtual time.
    holder.reset();
    const auto before = clock.now();
    EXPECT_TRUE(in_virtual_time(clock, [&] {
                    return start(server, folder.path(), recording_deps(recorder, clock));
                }).has_value());
    EXPECT_LT(clock.now() - before, 1s);
}

// The flags byte of a store file's header: bit 1 while the file is in use (or was left so).
constexpr std::size_t HEADER_FLAGS_BYTE = 9;
// Bits count from zero, so bit 1 has the value 2: a flags byte of 3 masked with it gives 2, a byte
// of 1 gives 0.
constexpr unsigned char IN_USE_FLAG = 2;

// Reads the raw byte from the file rather than through the store, so it can look while the store
// is open. If the file is too short, get returns end of file, which becomes 0xFF and reads as in
// use.
unsigned char header_flags(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    in.seekg(HEADER_FLAGS_BYTE);
    return static_cast<unsigned char>(in.get());
}

TEST(ReleasedDatabases, AStoreABodyStillHoldsCountsAsClosedOnlyOnceItsCloseIsWrittenAndItVerifies) {
    TempFolder folder;
    const auto file = folder / "alldata.tlvd";
    // One pool thread, held: the adapter's next body waits behind it and keeps the store.
    auto pool = std::make_shared<common::async::BlockingPool>(1, 1);
    std::promise<void> release;
    boost::asio::io_context io;
    boost::asio::co_spawn(io, pool->run([held = release.get_future().share()] { held.wait(); }),
                          boost::asio::detached);
    // Runs the coroutine up to its wait, so the pool's single thread is taken before the adapter
    // asks for it.
    io.poll();
    auto opened = dorvikdb::TlvdAdapter::open_with(file, "alldata", {.blocking_pool = pool});
    ASSERT_TRUE(opened.has_value()) << opened.error().message();
    auto adapter = std::make_shared<dorvikdb::TlvdAdapter>(std::move(*opened));
    // A count of changes always runs on the pool (a small store's listings may run where they are asked).
    bool counted = false;
    boost::asio::co_spawn(io, adapter->count_changes({}),
                          [&](std::exception_ptr, std::expected<uint64_t, dorvikdb::DbError> r) {
                              counted = r.has_value();
                          });
    // Starts the count, which now queues behind the held thread and keeps the store's file open.
    io.poll();

    put_released_database(store_key_path(folder.path()), released_handle(adapter));
    // The test's last direct reference goes here; from now on the queued count alone keeps the
    // store alive.
    adapter.reset();
    // A bound of zero asks for the present state without waiting. The flag check that follows
    // confirms in the file itself that no close has been written.
    EXPECT_FALSE(released_databases_closed(Clock::steady(), 0s)) << "the adapter went, its body still holds the file";
    EXPECT_NE(header_flags(file) & IN_USE_FLAG, 0);

    // Frees the pool thread, which lets the count run and give up the store. The next line waits
    // for that in real time, for at most 60 s.
    release.set_value();
    EXPECT_TRUE(released_databases_closed(Clock::steady(), 60s));
    EXPECT_EQ(header_flags(file) & IN_USE_FLAG, 0) << "the close is written";
    // Opened read-only, since this is a look at what the close left behind and not another use of
    // the store.
    auto verified = tlvd::KvDatabaseBuilder().set_read_only(true).open(file);
    ASSERT_TRUE(verified.has_value()) << verified.error().to_string();
    // Two results are checked: whether the verification could run at all, and then whether it
    // found the file sound.
    const auto checked = verified->verify();
    ASSERT_TRUE(checked.has_value()) << checked.error().to_string();
    EXPECT_TRUE(*checked) << "checksums and allocator state";
    // The count's completion handler runs on this context, so counted stays false until the
    // context is run again.
    io.run();
    EXPECT_TRUE(counted);
}

// A cloud that takes the link's connections and never answers holds its requests in flight; the restart must
// still find the store free at once, not after the previous holder's 15 s.
TEST(CloudLink, AStalledCloudDoesNotHoldTheStoreAcrossAnInProcessRestart) {
    TempFolder folder;
    auto clock = Clock::manual();
    auto recorder = std::make_shared<Recorder>();
    // Connections reach this listener but get no reply, which leaves the link's request pending.
    testing::ForeignListener stalled;
    ASSERT_NE(stalled.port(), 0);
    lan_hub::LanServer server;
    ASSERT_TRUE(in_virtual_time(clock, [&] {
                    return start(server, folder.path(), recording_deps(recorder, clock));
                }).has_value());
    const std::string url = "http://127.0.0.1:" + std::to_string(stalled.port()) + "/alldata";
    ASSERT_TRUE(server.set_remote_sync(RemoteSyncTarget{url, "TOK"}).has_value());
    // Waits in real time, up to 60,000 steps of at least 1 ms, because the connection is a real
    // one. Nothing moves the manual clock during this loop, so the link has to connect without a
    // sleep on it.
    for (int i = 0; i < 60'000 && !stalled.has_pending_connection(); ++i) std::this_thread::sleep_for(1ms);
    ASSERT_TRUE(stalled.has_pending_connection()) << "the link never reached the cloud";

    // A link still holding the store would fail the restart once the wait for the previous holder runs out. How
    // far the virtual clock moved is not asked: it runs ahead while the old connections end in real time.
    auto restarted =
        in_virtual_time(clock, [&] { return start(server, folder.path(), recording_deps(recorder, clock)); });
    ASSERT_TRUE(restarted.has_value()) << "the restart waited for the stalled link: " << restarted.error().text();
    stop_lan_hub(server);
}

TEST(LanHubStart, AStoreHeldOpenElsewhereFailsTheStartAfterTwentyOneAttempts) {
    TempFolder folder;
    // Opened directly and not put among the released stores, so the start has no previous holder
    // to wait for and fails at opening the file instead.
    auto held = dorvikdb::TlvdAdapter::open_with(folder / "alldata.tlvd", "alldata");
    ASSERT_TRUE(held.has_value());
    auto clock = Clock::manual();
    auto recorder = std::make_shared<Recorder>();
    lan_hub::LanServer server;
    const auto before = clock.now();
    auto started =
        in_virtual_time(clock, [&] { return start(server, folder.path(), recording_deps(recorder, clock)); });
    ASSERT_FALSE(started.has_value());
    EXPECT_TRUE(started.error().text().starts_with("DorvikDB Tlvd veritabanı açılamadı: ")) << started.error().text();
    // Something must follow the fixed prefix, so that the message also carries the reason the open
    // failed.
    EXPECT_GT(started.error().text().size(), std::string_view("DorvikDB Tlvd veritabanı açılamadı: ").size());
    // Twenty-one attempts have twenty pauses between them: 20 times 100 ms is 2 s. The comparison
    // can be exact because the clock moves from deadline to deadline.
    EXPECT_EQ(clock.now() - before, 20 * 100ms);
    EXPECT_FALSE(lan_hub_port(server).has_value());
}

TEST(LanHubStart, AnotherProgramOnThePortFailsTheStartAtOnceWithTheBindsOwnText) {
    TempFolder folder;
    testing::ForeignListener foreign;
    ASSERT_NE(foreign.port(), 0);
    auto recorder = std::make_shared<Recorder>();
    lan_hub::LanServer server;
    auto started = start(server, folder.path(), recording_deps(recorder), foreign.port());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error().text(),
              fmt::format("DorvikDB sunucusu port {} üzerinde dinleyemedi: Address already in use", foreign.port()));
    // Finding out that the port is taken must not leave a stray connection with the program that
    // owns it.
    EXPECT_FALSE(foreign.has_pending_connection()) << "the probe connected to the other program";
    EXPECT_FALSE(lan_hub_port(server).has_value());
    const auto events = recorder->take();
    // Searched for anywhere in the list, so the test does not depend on the line's place among the
    // others.
    EXPECT_TRUE(std::ranges::any_of(
        events, [](const std::string& line) { return line.starts_with("[DorvikDB HTTP Server Bind Hatası] "); }));
    // The full stop left the store for the next start.
    EXPECT_TRUE(take_released_database(store_key_path(folder.path())).has_value());
}

TEST(LanHubStart, TwoPathsToOneFolderLeaveTheStoreUnderOneKey) {
    TempFolder folder;
    const auto real = folder / "data";
    const auto link = folder / "link";
    std::filesystem::create_directory(real);
    std::filesystem::create_directory_symlink(real, link);
    // Both paths must give one key. With two, a start through the link would miss a store still
    // held by a hub that was started through the real folder, and would not wait for it.
    EXPECT_EQ(store_key_path(link), store_key_path(real));

    auto recorder = std::make_shared<Recorder>();
    lan_hub::LanServer server;
    ASSERT_TRUE(start(server, link, recording_deps(recorder)).has_value());
    stop_lan_hub(server);
    // The store lies under the resolved path although the hub was started through the link; the
    // next line shows that the link's own path is no second key.
    EXPECT_TRUE(take_released_database(std::filesystem::canonical(real) / "alldata.tlvd").has_value());
    EXPECT_FALSE(take_released_database(link / "alldata.tlvd").has_value());
}

TEST(LanHubStart, TheTerminalRegistryTakesTheTenantOnlyWhenItIsNotBlank) {
    struct Case {
        std::optional<std::string> tenant, want;
    };
    // Three spaces count as no tenant, while a tenant with text in it is kept as given: the spaces
    // around T1 stay.
    for (const auto& c : std::vector<Case>{{"   ", std::nullopt}, {" T1 ", " T1 "}, {std::nullopt, std::nullopt}}) {
        TempFolder folder;
        auto recorder = std::make_shared<Recorder>();
        auto deps = recording_deps(recorder);
        std::shared_ptr<TerminalRegistrySlot> registry;
        // The hook runs while the hub builds its router and copies out the shared registry slot,
        // which the test could not reach through the server. The captured variable is declared
        // before the server, so it outlives it.
        deps.router.hooks.push_back([&registry](const HubRouterInputs& inputs, const dorvikdb::server::App&,
                                                HubLayers&) { registry = inputs.terminal_registry; });
        auto options = loopback_options();
        options.tenant_id = c.tenant;
        options.device_id = "KASA-1";
        options.generation = 7;
        lan_hub::LanServer server;
        ASSERT_TRUE(start(server, folder.path(), deps, 0, options).has_value());
        // The slot is shared with the hub, so its mutex is held while it is read. Being declared
        // after the server, the lock is released before the server is destroyed.
        std::lock_guard lock(registry->mutex);
        EXPECT_EQ(registry->registry.tenant_id(), c.want) << c.tenant.value_or("(none)");
        ASSERT_TRUE(registry->registry.hub_fields().has_value());
        EXPECT_EQ(registry->registry.hub_fields()->device_id, "KASA-1");
        EXPECT_EQ(registry->registry.hub_fields()->generation, 7u);
    }
}

TEST(LanHubStart, ARegistrationRequestReachesTheListenerOnlyWhileTheServerLivesAndNobodyListeningIsSaid) {
    TempFolder folder;
    auto recorder = std::make_shared<Recorder>();
    auto deps = recording_deps(recorder);
    std::shared_ptr<TerminalRegistrySlot> registry;
    deps.router.hooks.push_back([&registry](const HubRouterInputs& inputs, const dorvikdb::server::App&, HubLayers&) {
        registry = inputs.terminal_registry;
    });
    // Does what a request handler would: copies the listener under the lock and calls it after the
    // lock is released, so the call cannot deadlock on the slot's mutex.
    auto ask = [&registry] {
        lan_terminals::RegistrationListener listener;
        {
            std::lock_guard lock(registry->mutex);
            listener = registry->registry.registration_listener();
        }
        EXPECT_TRUE(listener && *listener);
        // Tests the pointer and the function behind it again, because the expectation above does
        // not stop a call through an empty one.
        return listener && *listener && (*listener)();
    };
    // Lives outside the server's scope, as the listener keeps a reference to it.
    int heard = 0;
    {
        lan_hub::LanServer server;
        ASSERT_TRUE(start(server, folder.path(), deps).has_value());
        // No listener yet: nobody hears it, and the pairing is told so rather than waiting for a list.
        EXPECT_FALSE(ask());
        // From here the same call answers true and the counter moves, where before it answered
        // false.
        server.set_registration_listener([&heard] { ++heard; });
        EXPECT_TRUE(ask());
        EXPECT_EQ(heard, 1);
    }
    EXPECT_FALSE(ask());  // a handler that outlived the server must not reach it
    EXPECT_EQ(heard, 1);
}

TEST(LanAdminRole, IsAddedToTheAdminsOnlyWhereItIsMissing) {
    struct Case {
        std::vector<std::string> admins, members, want_admins;
    };
    // The role among the members does not count as an admin role, so it is still added to the
    // admins. A new entry goes last, and a role already there keeps its place without a duplicate.
    for (const auto& c : std::vector<Case>{
             {{}, {}, {"tezgaro:lan"}},
             {{}, {"tezgaro:lan"}, {"tezgaro:lan"}},
             {{"manager"}, {}, {"manager", "tezgaro:lan"}},
             {{"tezgaro:lan", "manager"}, {}, {"tezgaro:lan", "manager"}},
         }) {
        dorvikdb::Database db(dorvikdb::testing::memory_adapter());
        dorvikdb::SecurityDocument security;
        security.admins.roles = c.admins;
        security.members.roles = c.members;
        ASSERT_TRUE(run(db.put_security(security)).has_value());
        ASSERT_TRUE(run(ensure_lan_admin_role(db)).has_value());
        // The second call must change nothing: after both, manager alone has become manager and
        // one tezgaro:lan.
        ASSERT_TRUE(run(ensure_lan_admin_role(db)).has_value());
        const auto after = run(db.get_security());
        EXPECT_EQ(after->admins.roles, c.want_admins);
        // The members' roles must come back as they were put, including the case where the role
        // stands among them.
        EXPECT_EQ(after->members.roles, c.members);
    }
}

}  // namespace
}  // namespace tezgaro::backend
