// HTTP/2 with prior knowledge against real clients: a stream is one request through the same application, and
// a stream refused by its head never has its body taken in.
#include "loopback.hpp"

#include "dorvikdb/server/peer_endpoint.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <future>

namespace dorvikdb::server {
namespace {

using namespace testing;
using boost::asio::awaitable;

// The outcome of one shell command. `status` stays -1 when the pipe could not be opened; otherwise
// it is what pclose returned, a wait status and not a plain exit code, so callers compare it with
// 0 only.
struct Ran {
    int status = -1;
    std::string output;
};

// Runs the command through the shell and collects stdout and stderr together. Reading goes on
// until end of file before pclose, so a child with much output cannot block on a full pipe.
// Nothing is escaped here: callers quote whatever the shell would otherwise interpret, such as the
// & in a query.
Ran run_command(const std::string& command) {
    Ran ran;
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return ran;
    char chunk[4096];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, pipe)) ran.output.append(chunk, n);
    ran.status = ::pclose(pipe);
    return ran;
}

// `command -v` is built into the shell and fails for an unknown name, so tests can skip when a
// client program is not installed.
bool have(const char* tool) { return run_command(fmt::format("command -v {}", tool)).status == 0; }

SessionOptions with_http2() {
    SessionOptions options;
    options.http2 = true;
    return options;
}

// The status line and the body of curl's `-i` output, without the fields that differ between the protocols.
std::pair<std::string, std::string> status_and_body(const std::string& output) {
    // The first empty line ends the head. From "HTTP/2 201" the code is the three characters after
    // the first space, "201", and HTTP/1.1 gives the same despite its longer version text. Output
    // without an empty line yields an empty body instead of an exception from substr.
    const auto blank = output.find("\r\n\r\n");
    const std::string status_line = output.substr(0, output.find("\r\n"));
    const std::string code = status_line.substr(status_line.find(' ') + 1, 3);
    return {code, blank == std::string::npos ? "" : output.substr(blank + 4)};
}

TEST(Http2, AStreamAndAnHttp1RequestGetTheSameReplyFromOneApp) {
    if (!have("curl")) GTEST_SKIP() << "curl is missing (scripts/setup installs it)";
    TestApp t;
    // Shared ownership lets the head check keep the vector alive inside the app while the test
    // reads it at the end.
    auto peers = std::make_shared<std::vector<std::optional<PeerAddress>>>();
    t.app->add_head_check([peers](const Request&, Context& context) -> awaitable<std::optional<Reply>> {
        // Records the peer of each request that reaches the check, over either protocol; returning
        // nullopt lets the request go on to its handler.
        peers->push_back(context.peer);
        co_return std::nullopt;
    });
    ServedApp served(*t.app, with_http2());
    const std::string base = fmt::format("http://127.0.0.1:{}", served.port());

    // The doubled braces are fmt escapes, so the body sent is {"n":1}.
    const Ran put = run_command(fmt::format(
        "curl -s -i --http2-prior-knowledge -X PUT -H 'Content-Type: application/json' -d '{{\"n\":1}}' {}/alldata/d",
        base));
    ASSERT_EQ(put.output.substr(0, 10), "HTTP/2 201") << put.output;

    // The targets cover a stored document, a missing one, a streamed feed and an unknown route.
    // The feed's timeout=50 makes it end by itself, without which curl would keep waiting. Nothing
    // writes between the two calls, so the bodies can be compared exactly.
    for (const char* target :
         {"/alldata/d", "/alldata/missing", "/alldata/_changes?feed=continuous&since=0&timeout=50", "/nowhere/a/b/c"}) {
        const Ran two = run_command(fmt::format("curl -s -i --http2-prior-knowledge '{}{}'", base, target));
        const Ran one = run_command(fmt::format("curl -s -i --http1.1 '{}{}'", base, target));
        ASSERT_TRUE(two.output.starts_with("HTTP/2 ")) << two.output;
        ASSERT_TRUE(one.output.starts_with("HTTP/1.1 ")) << one.output;
        EXPECT_EQ(status_and_body(two.output), status_and_body(one.output)) << target;
    }
    // A HEAD gets the length a GET would have and no body.
    const Ran head = run_command(fmt::format("curl -s -I --http2-prior-knowledge {}/alldata/d", base));
    EXPECT_NE(head.output.find("content-length: "), std::string::npos) << head.output;
    EXPECT_EQ(status_and_body(head.output).second, "");

    // Streams at once on one connection, each its own request.
    if (have("nghttp")) {
        // The four targets are the document, a missing one, the root and the database, hence three
        // 200s and one 404 below. `timeout` bounds the run if a stream never finishes.
        const Ran many =
            run_command(fmt::format("timeout 60 nghttp -v {0}/alldata/d {0}/alldata/missing {0}/ {0}/alldata", base));
        std::size_t ok = 0, missing = 0;
        for (auto at = many.output.find(":status: "); at != std::string::npos;
             at = many.output.find(":status: ", at + 1)) {
            // ":status: " is 9 characters long, so the code starts at `at + 9`.
            const std::string code = many.output.substr(at + 9, 3);
            ok += code == "200";
            missing += code == "404";
        }
        EXPECT_EQ(ok, 3u) << many.output.substr(0, 4000);
        EXPECT_EQ(missing, 1u);
    }

    // The loop below would pass on an empty vector, so first make sure that the check ran at all.
    ASSERT_FALSE(peers->empty());
    for (const auto& peer : *peers) {
        ASSERT_TRUE(peer.has_value());
        EXPECT_TRUE(ip_address(*peer).is_loopback());
    }
}

// What nghttp says it sent as DATA, in bytes.
std::size_t data_bytes_sent(const std::string& verbose) {
    // Adds up the length of each sent DATA frame. stoul stops at the first character that is not a
    // digit, so the rest of the log line does no harm: frames of 16384 and 100 bytes give 16484.
    std::size_t total = 0;
    const std::string mark = "send DATA frame <length=";
    for (auto at = verbose.find(mark); at != std::string::npos; at = verbose.find(mark, at + 1)) {
        total += std::stoul(verbose.substr(at + mark.size()));
    }
    return total;
}

// The same upload is sent twice, without and with the key the head check asks for. The first must
// be refused without its data being taken in; the second must arrive whole.
TEST(Http2, ARefusedStreamsDataIsNeverKept) {
    if (!have("nghttp")) GTEST_SKIP() << "nghttp is missing (scripts/setup installs nghttp2-client)";
    TestApp t;
    t.app->add_head_check([](const Request& head, Context&) -> awaitable<std::optional<Reply>> {
        if (!head.headers.contains("x-key")) co_return text_reply(401, "no key");
        co_return std::nullopt;
    });
    ServedApp served(*t.app, with_http2());
    // The process id keeps test processes running at the same time out of each other's directory.
    const auto dir = std::filesystem::temp_directory_path() / fmt::format("http2-test-{}", ::getpid());
    std::filesystem::create_directories(dir);
    // The stream that writes this file is a temporary, so it is flushed and closed at the end of
    // its statement, before nghttp opens the file.
    const auto upload = dir / "doc.json";
    // Longer than any window the server opens at once: the accepted upload needs the windows reopened.
    std::ofstream(upload) << R"({"_id":"big","pad":")" << std::string(1 << 20, 'x') << R"("})";
    const std::string url = fmt::format("http://127.0.0.1:{}/alldata", served.port());

    const Ran refused = run_command(
        fmt::format("timeout 60 nghttp -v -H 'content-type: application/json' -d {} {}", upload.string(), url));
    EXPECT_NE(refused.output.find(":status: 401"), std::string::npos) << refused.output.substr(0, 4000);
    // Only what a client may send before it learns the server's settings; the rest never had a window.
    EXPECT_LE(data_bytes_sent(refused.output), 65535u);
    // Calls made directly on the app pass the head check as well, so the lookup needs the key;
    // without it the answer would be 401 and would say nothing about storage.
    EXPECT_EQ(t.call("GET", "/alldata/big", "", {{"x-key", "1"}}).status, 404);

    const Ran kept = run_command(fmt::format(
        "timeout 60 nghttp -v -H 'x-key: 1' -H 'content-type: application/json' -d {} {}", upload.string(), url));
    EXPECT_NE(kept.output.find(":status: 201"), std::string::npos) << kept.output.substr(0, 4000);
    const Reply stored = t.call("GET", "/alldata/big", "", {{"x-key", "1"}});
    ASSERT_EQ(stored.status, 200);
    // The full 1048576 characters show that no DATA was lost while the windows were being
    // reopened.
    EXPECT_EQ(body_of(stored).at("pad").as_string().size(), 1u << 20);
    std::filesystem::remove_all(dir);
}

// Bytes that outlive every reply, as an embedded file does; longer than one DATA frame and one socket write.
const std::string& static_bytes() {
    // Built once on first use and kept until the program exits, so a reply that merely refers to
    // these bytes stays valid for as long as it is being sent.
    static const std::string bytes = [] {
        std::string text;
        // Each line is 7 bytes, so the loop stops after 28572 lines at 200004 bytes. The running
        // number makes a chunk that is repeated, lost or out of order visible in a comparison.
        for (int i = 0; text.size() < 200'000; ++i) text += fmt::format("{:06}\n", i);
        return text;
    }();
    return bytes;
}

TEST(Http2, AReplyOverBytesItDoesNotOwnIsSentAsAnOwnedOneOnBothProtocols) {
    if (!have("curl")) GTEST_SKIP() << "curl is missing (scripts/setup installs it)";
    TestApp t;
    t.app->routes().add({
        Route{.method = "GET", .pattern = "/_static/owned", .handler = [](Request&, Context&) -> awaitable<Reply> {
                  co_return text_reply(200, static_bytes());
              }},
        Route{.method = "GET", .pattern = "/_static/view", .handler = [](Request&, Context&) -> awaitable<Reply> {
                  Reply reply = text_reply(200, "");
                  // The ordinary body stays empty; the reply just points at the static bytes.
                  reply.static_body = static_bytes();
                  co_return reply;
              }},
    });
    ServedApp served(*t.app, with_http2());
    const std::string base = fmt::format("http://127.0.0.1:{}", served.port());
    // The `-I` variants send a HEAD, which must announce the full length but carry no body.
    for (const char* how : {"--http1.1", "--http2-prior-knowledge", "--http1.1 -I", "--http2-prior-knowledge -I"}) {
        const Ran owned = run_command(fmt::format("curl -s -i {} {}/_static/owned", how, base));
        const Ran view = run_command(fmt::format("curl -s -i {} {}/_static/view", how, base));
        ASSERT_EQ(owned.status, 0) << how;
        EXPECT_EQ(view.output, owned.output) << how;
        const bool head = std::string_view(how).ends_with("-I");
        EXPECT_EQ(status_and_body(view.output).second, head ? "" : static_bytes()) << how;
        std::string head_text = view.output.substr(0, view.output.find("\r\n\r\n"));
        // HTTP/2 field names are lower case while HTTP/1.1 ones may use capitals, so the head is
        // lowered before the search.
        std::ranges::transform(head_text, head_text.begin(), [](unsigned char c) { return std::tolower(c); });
        EXPECT_NE(head_text.find(fmt::format("content-length: {}", static_bytes().size())), std::string::npos)
            << how;
    }
}

TEST(Http2, AClientThatLeavesCancelsItsStreamsHandler) {
    if (!have("curl")) GTEST_SKIP() << "curl is missing (scripts/setup installs it)";
    std::promise<void> started;
    std::promise<void> released;
    // The handler uses both promises by reference. They are declared before the server and so are
    // destroyed after it.
    Route hold{.method = "GET", .pattern = "/_hold", .handler = [&](Request&, Context&) -> awaitable<Reply> {
                   struct Release {
                       std::promise<void>& p;
                       // Runs when the coroutine's frame is unwound or destroyed, so `released` is
                       // set even when the handler never reaches its co_return.
                       ~Release() { p.set_value(); }
                   } release{released};
                   // A promise can be set once only, so this route serves a single request per
                   // test.
                   started.set_value();
                   boost::asio::steady_timer hour(co_await boost::asio::this_coro::executor, std::chrono::hours(1));
                   co_await hour.async_wait(boost::asio::use_awaitable);
                   co_return text_reply(200, "late");
               }};
    LoopbackServer server(with_http2(), alldata_config(), {std::move(hold)});
    // curl gives up and closes the connection; the handler must not wait out its hour.
    const Ran gave_up = run_command(
        fmt::format("curl -s --http2-prior-knowledge --max-time 3 http://127.0.0.1:{}/_hold", server.server->port()));
    // A nonzero status confirms that curl gave up at its 3 second limit instead of receiving a
    // reply.
    EXPECT_NE(gave_up.status, 0);
    EXPECT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    EXPECT_EQ(released.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

}  // namespace
}  // namespace dorvikdb::server
