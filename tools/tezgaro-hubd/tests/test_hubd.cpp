/*
 * Starts the hub as a real process and checks it from outside: over sockets, through curl, in its
 * printed output, its exit status and the files it leaves. Hubd gives a test a running hub in a
 * temporary folder and expects exit status 0 when the test ends; tests that expect a failed start,
 * or that choose the moment of the stop, drive HubdProcess themselves. get_documents asks without
 * a key on a connection that may stay open, so its reply is cut off by content in read_reply.
 * post_status asks for the connection to be closed and reads to its end.
 */
#include "hubd_process.hpp"
#include "testing/lanpeer_thread.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/temp_folder.hpp"

#include <tlvd/db.hpp>

#include <fmt/core.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tezgaro::hubd::testing {
namespace {

using tezgaro::testing::TempFolder;

using tezgaro::testing::connect_ipv4;

// What the server sends until it closes or pauses for `patience`.
std::string read_reply(int fd, int patience_ms = 10'000) {
    std::string got;
    char buffer[4096];
    for (;;) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        // Silence for the whole patience, a closed connection and a read error all return what has
        // arrived so far, so an empty string means that no byte came.
        if (::poll(&entry, 1, patience_ms) != 1) return got;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
        // A kept-alive connection does not end after its reply. The blank line after the headers
        // and a closing brace as the last byte stand for a complete JSON reply; without this test
        // each reply would cost the full patience.
        if (got.find("\r\n\r\n") != std::string::npos && got.ends_with("}")) return got;
    }
}

std::string get_documents(int fd) {
    constexpr std::string_view REQUEST = "GET /alldata HTTP/1.1\r\nHost: hub\r\n\r\n";
    // MSG_NOSIGNAL turns a send on a connection the hub has closed into an error here, where
    // SIGPIPE would end the whole test program.
    if (::send(fd, REQUEST.data(), REQUEST.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(REQUEST.size())) return {};
    return read_reply(fd);
}

// A kept-alive connection whose request was answered, once a place is free; -1 when none came free within a
// minute.
int served_connection(uint16_t port) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < give_up) {
        const int fd = connect_ipv4("127.0.0.1", port);
        // The request carries no key, so 401 is the answer of a hub that did serve the connection.
        // A connection closed for lack of a place gives an empty reply and is tried again after 5
        // ms.
        if (fd >= 0 && get_documents(fd).starts_with("HTTP/1.1 401 ")) return fd;
        if (fd >= 0) ::close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return -1;
}

std::string run_command(const std::string& command) {
    std::string out;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    std::array<char, 4096> buffer{};
    while (size_t n = std::fread(buffer.data(), 1, buffer.size(), pipe)) out.append(buffer.data(), n);
    ::pclose(pipe);
    return out;
}

// The folder is declared before the process because the process is started with a path inside it,
// and because members are destroyed in reverse order: the folder goes last, after the hub has
// ended.
struct Hubd {
    TempFolder folder;
    HubdProcess process;
    uint16_t port = 0;
    explicit Hubd(std::vector<std::string> args = {"--port", "0"})
        : process([&] {
              args.insert(args.begin(), {"--data", (folder / "data").string()});
              return args;
          }()) {
        // Port 0 lets the system choose, and the ready line tells which port it was. A hub that
        // never became ready leaves 0 here and records a failure with its output; the test body
        // still runs.
        port = process.wait_ready().value_or(0);
        EXPECT_NE(port, 0) << process.output();
    }
    ~Hubd() {
        // Asking for an orderly stop and collecting the status here means that ~HubdProcess finds
        // the child already reaped and sends no SIGKILL.
        process.terminate();
        EXPECT_EQ(process.wait_exit(), 0) << process.output();
    }
};

TEST(Hubd, ServesWithAFreshSecretItNeverPrints) {
    Hubd hub;
    const auto secret_file = hub.folder / "data" / "hub-secret";
    struct stat info {};
    ASSERT_EQ(::stat(secret_file.c_str(), &info), 0);
    // The mask drops the file type bits, leaving the permissions: read and write for the owner,
    // nothing for others.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(secret_file);
    std::string secret;
    in >> secret;
    EXPECT_EQ(secret.size(), 64u);
    // output() holds what was read up to the ready line, so this covers the hub's startup
    // messages.
    EXPECT_EQ(hub.process.output().find(secret), std::string::npos);

    const int fd = connect_ipv4("127.0.0.1", hub.port);
    const auto reply = get_documents(fd);
    ::close(fd);
    // A caller without a key never reaches the documents.
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    EXPECT_NE(reply.find("\r\n\r\n{\"error\":\"unauthorized\","), std::string::npos) << reply;
}

TEST(Hubd, TheConnectionOverTheKeyedCapIsClosedWithoutAByte) {
    Hubd hub;
    std::ifstream in(hub.folder / "data" / "hub-secret");
    std::string secret;
    in >> secret;
    const std::string request = "GET /alldata HTTP/1.1\r\nHost: hub\r\nX-Pairing-Key: " + secret + "\r\n\r\n";
    // Connections whose caller showed the till's secret each hold a place, the kept ones and then the shared
    // ones, until one is closed unanswered: then the hub is at its cap. (Keyless ones would give way instead.)
    std::vector<int> keyed;
    for (;;) {
        const int fd = connect_ipv4("127.0.0.1", hub.port);
        ASSERT_GE(fd, 0);
        // Served, it answers this request; over the cap it is closed without reading it.
        ASSERT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
        const auto reply = read_reply(fd);
        if (reply.empty()) {
            ::close(fd);
            break;
        }
        ASSERT_TRUE(reply.starts_with("HTTP/1.1 200 ")) << reply;
        keyed.push_back(fd);
        // Bounds the loop: a hub without a cap would otherwise be sent connections until
        // descriptors ran out. With the cap in place the 257th attempt gets the empty reply, and
        // the loop ends with 256 descriptors kept.
        ASSERT_LE(keyed.size(), 256u) << "a 257th keyed connection was served";
    }
    EXPECT_EQ(keyed.size(), 256u);

    ::close(keyed.front());
    // The closed descriptor must leave the list, since its number can be given to the next
    // connection, and the loop at the end would then close that one a second time.
    keyed.erase(keyed.begin());
    // The freed place comes back when its connection task has ended; a later connection is served.
    const int again = served_connection(hub.port);
    EXPECT_GE(again, 0);
    ::close(again);
    for (int fd : keyed) ::close(fd);
}

TEST(Hubd, Http2AndHttp1GetTheSameRefusalFromTheDocuments) {
    Hubd hub;
    const std::string url = "http://127.0.0.1:" + std::to_string(hub.port) + "/alldata";
    const auto http1 = run_command("curl -s -w ' %{http_code} %{http_version}' " + url);
    // Prior knowledge makes curl speak HTTP/2 from the first byte over plain TCP, with no upgrade
    // from HTTP/1.1.
    const auto http2 = run_command("curl -s --http2-prior-knowledge -w ' %{http_code} %{http_version}' " + url);
    ASSERT_TRUE(http1.ends_with(" 401 1.1")) << http1;
    ASSERT_TRUE(http2.ends_with(" 401 2")) << http2;
    // Cutting " 1.1" (4 characters) and " 2" (2 characters) leaves the body followed by " 401" on
    // both sides, so one comparison covers body and status.
    EXPECT_EQ(http1.substr(0, http1.size() - 4), http2.substr(0, http2.size() - 2));
    EXPECT_TRUE(http1.starts_with(R"({"error":"unauthorized",)")) << http1;
}

TEST(Hubd, AnotherProgramOnThePortMakesItExitAtOnceWithoutAByteToIt) {
    tezgaro::testing::ForeignListener foreign;
    const uint16_t port = foreign.port();
    ASSERT_NE(port, 0);

    TempFolder folder;
    HubdProcess process({"--data", (folder / "data").string(), "--port", std::to_string(port)});
    // No signal is sent first: the program has to end by itself. Status 1 is the failed listen; a
    // refused secret file gives 2 in the test below.
    EXPECT_EQ(process.wait_exit(), 1);
    EXPECT_NE(process.output().find("DorvikDB sunucusu port " + std::to_string(port) +
                                    " üzerinde dinleyemedi: Address already in use"),
              std::string::npos)
        << process.output();
    EXPECT_FALSE(foreign.has_pending_connection()) << "the hub connected to the other program";
}

TEST(Hubd, ASecretFileShorterThanTheTillsMinimumIsRefused) {
    TempFolder folder;
    // The cases sit on both sides of the limit, 15 refused and 16 accepted. The newline written
    // after the secret does not count: 15 characters and a newline make 16 bytes and are still
    // refused.
    for (const auto& [secret, accepted] : std::vector<std::pair<std::string, bool>>{
             {"abc", false}, {std::string(15, 's'), false}, {std::string(16, 's'), true}}) {
        const auto file = folder / "secret";
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the hub is started.
        std::ofstream(file) << secret << "\n";
        HubdProcess process({"--data", (folder / "data").string(), "--port", "0", "--secret-file", file.string()});
        if (accepted) {
            EXPECT_TRUE(process.wait_ready().has_value()) << process.output();
            process.terminate();
            EXPECT_EQ(process.wait_exit(), 0) << process.output();
        } else {
            EXPECT_EQ(process.wait_exit(), 2) << secret;
            EXPECT_NE(process.output().find("shorter than 16 characters"), std::string::npos) << process.output();
        }
    }
}

// Sends one keyed request on a connection of its own (no reply is read); the descriptor, or -1.
int send_keyed(uint16_t port, const std::string& secret, std::string_view method, std::string_view path,
               std::string_view body = {}) {
    const int fd = connect_ipv4("127.0.0.1", port);
    if (fd < 0) return -1;
    const std::string request = fmt::format(
        "{} {} HTTP/1.1\r\nHost: hub\r\nConnection: close\r\nX-Pairing-Key: {}\r\n"
        "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n{}",
        method, path, secret, body.size(), body);
    if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(request.size())) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The status code of one keyed POST, 0 when no reply came.
int post_status(uint16_t port, const std::string& secret, std::string_view path, std::string_view body) {
    const int fd = send_keyed(port, secret, "POST", path, body);
    if (fd < 0) return 0;
    std::string reply;
    char chunk[4096];
    for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) reply.append(chunk, static_cast<size_t>(n));
    ::close(fd);
    // In "HTTP/1.1 201 Created" the code is the three characters from offset 9, hence the minimum
    // of 12. A reply cut off earlier, as can happen while the hub stops, counts as none.
    return reply.starts_with("HTTP/1.1 ") && reply.size() >= 12 ? std::stoi(reply.substr(9, 3)) : 0;
}

// A batch of `count` documents of 300 B to 6 KB, named after the writer and its round.
std::string document_batch(int writer, int round, int count) {
    std::string docs;
    for (int i = 0; i < count; ++i) {
        if (i > 0) docs += ',';
        // The size follows from writer, round and index, so runs repeat: writer 1, round 2,
        // document 3 gives (131 + 34 + 2931) % 5700 = 3096, a body of 3396 bytes. Bodies stay
        // within 300 to 5999 bytes, and ids differ between writers and rounds.
        docs += fmt::format(R"({{"_id":"w{}-r{}-d{}","body":"{}"}})", writer, round, i,
                            std::string(300 + static_cast<size_t>((writer * 131 + round * 17 + i * 977) % 5700), 'x'));
    }
    return R"({"docs":[)" + docs + "]}";
}

TEST(Hubd, AnOrderlyStopWithFeedsAndWritersInFlightLeavesTheStoreClosedAndVerified) {
    constexpr int WRITERS = 4;
    constexpr int ANSWERED_BEFORE_STOP = 24;
    TempFolder folder;
    const auto data = folder / "data";
    HubdProcess process({"--data", data.string(), "--port", "0", "--workers"});
    const uint16_t port = process.wait_ready().value_or(0);
    ASSERT_NE(port, 0) << process.output();
    std::string secret;
    std::ifstream(data / "hub-secret") >> secret;

    std::vector<int> feeds;
    for (const auto* feed : {"continuous", "continuous", "longpoll"}) {
        feeds.push_back(
            send_keyed(port, secret, "GET", fmt::format("/alldata/_changes?feed={}&since=now&heartbeat=1000", feed)));
    }
    std::mutex mutex;
    std::condition_variable answered;
    int created = 0;  // guarded by mutex
    std::atomic<bool> stopping{false};
    std::vector<std::thread> writers;
    for (int w = 0; w < WRITERS; ++w) {
        // w is copied because the loop variable changes and ends before the thread does; the rest
        // is captured by reference, which holds because the threads are joined before those locals
        // go away.
        writers.emplace_back([&, w] {
            for (int round = 0; !stopping.load(); ++round) {
                // The round advances after a failure too, so a batch whose reply was lost is not
                // sent again under the same ids. Once the hub is gone, post_status gives 0 and the
                // writer keeps trying until stopping is set.
                if (post_status(port, secret, "/alldata/_bulk_docs", document_batch(w, round, 20)) != 201) continue;
                std::lock_guard lock(mutex);
                ++created;
                answered.notify_all();
            }
        });
    }
    {
        std::unique_lock lock(mutex);
        // 24 answered batches of 20 make at least 480 stored documents before the stop, shared
        // between the writers in whatever proportion they were answered.
        answered.wait(lock, [&] { return created >= ANSWERED_BEFORE_STOP; });
    }
    // Writers still sending and the feeds open while the hub ends.
    process.terminate();
    EXPECT_EQ(process.wait_exit(), 0) << process.output();
    // Set only after the hub has ended; setting it earlier would let the writers fall silent and
    // leave the stop with nothing in flight.
    stopping = true;
    for (auto& writer : writers) writer.join();
    for (int fd : feeds) ::close(fd);

    const auto store = data / "alldata.tlvd";
    std::ifstream header(store, std::ios::binary);
    header.seekg(9);  // the flags byte; bit 1: the file is in use
    EXPECT_EQ(header.get() & 2, 0) << "the store was left marked in use";
    auto opened = tlvd::KvDatabaseBuilder().set_read_only(true).open(store);
    ASSERT_TRUE(opened.has_value()) << opened.error().to_string();
    // Two outcomes are told apart: an error means the check could not be carried out, while a
    // false value means it ran and found the store damaged.
    const auto verified = opened->verify();
    ASSERT_TRUE(verified.has_value()) << verified.error().to_string();
    EXPECT_TRUE(*verified) << "checksums and allocator state";
}

// Under lanpeer.sh: the hub in the first namespace, the device at 198.18.0.2 in the second.
TEST(HubdLan, TheDeviceReachesTheHubOnAllInterfacesAndItsLanAddressButNotOnLoopback) {
    if (!tezgaro::testing::lanpeer_namespace()) GTEST_SKIP() << "runs under lanpeer.sh";
    for (const auto& [bind, reachable] :
         std::vector<std::pair<std::string, bool>>{{"0.0.0.0", true}, {"198.18.0.1", true}, {"127.0.0.1", false}}) {
        Hubd hub({"--port", "0", "--bind", bind});
        std::string reply;
        bool connected = false;
        auto failure = tezgaro::testing::run_in_lanpeer_namespace([&] {
            const int fd = connect_ipv4("198.18.0.1", hub.port);
            connected = fd >= 0;
            if (connected) reply = get_documents(fd);
            if (fd >= 0) ::close(fd);
        });
        ASSERT_FALSE(failure.has_value()) << *failure;
        EXPECT_EQ(connected, reachable) << bind;
        if (reachable) {
            EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
        }
    }
}

}  // namespace
}  // namespace tezgaro::hubd::testing
