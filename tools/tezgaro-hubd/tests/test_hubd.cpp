#include "hubd_process.hpp"
#include "testing/lanpeer_thread.hpp"
#include "testing/loopback_socket.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace tezgaro::hubd::testing {
namespace {

using tezgaro::testing::TempFolder;

constexpr std::string_view NO_CONTEXT =
    R"({"error":"unauthorized","reason":"Kimlik doğrulama bağlamı eksik (LAN güvenlik katmanı gerekli)."})";

using tezgaro::testing::connect_ipv4;

// What the server sends until it closes or pauses for `patience`.
std::string read_reply(int fd, int patience_ms = 10'000) {
    std::string got;
    char buffer[4096];
    for (;;) {
        pollfd entry{.fd = fd, .events = POLLIN, .revents = 0};
        if (::poll(&entry, 1, patience_ms) != 1) return got;
        const ssize_t n = ::read(fd, buffer, sizeof(buffer));
        if (n <= 0) return got;
        got.append(buffer, static_cast<size_t>(n));
        if (got.find("\r\n\r\n") != std::string::npos && got.ends_with("}")) return got;
    }
}

std::string get_documents(int fd) {
    constexpr std::string_view REQUEST = "GET /alldata HTTP/1.1\r\nHost: hub\r\n\r\n";
    if (::send(fd, REQUEST.data(), REQUEST.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(REQUEST.size())) return {};
    return read_reply(fd);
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

struct Hubd {
    TempFolder folder;
    HubdProcess process;
    uint16_t port = 0;
    explicit Hubd(std::vector<std::string> args = {"--port", "0"})
        : process([&] {
              args.insert(args.begin(), {"--data", (folder / "data").string()});
              return args;
          }()) {
        port = process.wait_ready().value_or(0);
        EXPECT_NE(port, 0) << process.output();
    }
    ~Hubd() {
        process.terminate();
        EXPECT_EQ(process.wait_exit(), 0) << process.output();
    }
};

TEST(Hubd, ServesWithAFreshSecretItNeverPrints) {
    Hubd hub;
    const auto secret_file = hub.folder / "data" / "hub-secret";
    struct stat info {};
    ASSERT_EQ(::stat(secret_file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    std::ifstream in(secret_file);
    std::string secret;
    in >> secret;
    EXPECT_EQ(secret.size(), 64u);
    EXPECT_EQ(hub.process.output().find(secret), std::string::npos);

    const int fd = connect_ipv4("127.0.0.1", hub.port);
    const auto reply = get_documents(fd);
    ::close(fd);
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    EXPECT_TRUE(reply.ends_with(NO_CONTEXT)) << reply;
}

TEST(Hubd, TheConnectionOverTheCapIsClosedWithoutAByte) {
    Hubd hub;
    std::vector<int> idle;
    for (int i = 0; i < 128; ++i) {
        idle.push_back(connect_ipv4("127.0.0.1", hub.port));
        ASSERT_GE(idle.back(), 0);
    }
    // The last one is served: every one of the 128 counts.
    EXPECT_TRUE(get_documents(idle.back()).starts_with("HTTP/1.1 401 "));
    const int over = connect_ipv4("127.0.0.1", hub.port);
    ASSERT_GE(over, 0);
    // Served, it would answer this request; over the cap it is closed without reading it.
    EXPECT_EQ(get_documents(over), "") << "the 129th connection was served";
    ::close(over);

    ::close(idle.front());
    idle.erase(idle.begin());
    // The freed permit comes back when its connection task has ended; a later connection is served.
    std::string reply;
    for (int attempt = 0; attempt < 200 && reply.empty(); ++attempt) {
        const int again = connect_ipv4("127.0.0.1", hub.port);
        reply = get_documents(again);
        ::close(again);
    }
    EXPECT_TRUE(reply.starts_with("HTTP/1.1 401 ")) << reply;
    for (int fd : idle) ::close(fd);
}

TEST(Hubd, DISABLED_Http2AndHttp1GetTheSameRefusalFromTheDocuments) {
    Hubd hub;
    const std::string url = "http://127.0.0.1:" + std::to_string(hub.port) + "/alldata";
    const auto http1 = run_command("curl -s -w ' %{http_code} %{http_version}' " + url);
    const auto http2 = run_command("curl -s --http2-prior-knowledge -w ' %{http_code} %{http_version}' " + url);
    EXPECT_EQ(http1, std::string(NO_CONTEXT) + " 401 1.1");
    EXPECT_EQ(http2, std::string(NO_CONTEXT) + " 401 2");
}

TEST(Hubd, AnotherProgramOnThePortMakesItExitAtOnceWithoutAByteToIt) {
    tezgaro::testing::ForeignListener foreign;
    const uint16_t port = foreign.port();
    ASSERT_NE(port, 0);

    TempFolder folder;
    HubdProcess process({"--data", (folder / "data").string(), "--port", std::to_string(port)});
    EXPECT_EQ(process.wait_exit(), 1);
    EXPECT_NE(process.output().find("DorvikDB sunucusu 5 saniye içinde port " + std::to_string(port) +
                                    " üzerinde yanıt vermedi."),
              std::string::npos)
        << process.output();
    EXPECT_FALSE(foreign.has_pending_connection()) << "the hub connected to the other program";
}

// Under lanpeer.sh: the hub in the first namespace, the device at 198.18.0.2 in the second.
TEST(HubdLan, TheDeviceReachesTheHubOnAllInterfacesButNotOnLoopback) {
    if (!tezgaro::testing::lanpeer_namespace()) GTEST_SKIP() << "runs under lanpeer.sh";
    for (const auto& [bind, reachable] :
         std::vector<std::pair<std::string, bool>>{{"0.0.0.0", true}, {"127.0.0.1", false}}) {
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
