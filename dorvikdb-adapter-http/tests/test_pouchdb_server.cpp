// The adapter against a CouchDB-protocol server that is not ours: pouchdb-server 4.2.0 from npm, started on a
// free loopback port for the test. Skipped, with the reason, when the package is not installed.
#include "support.hpp"

#include <common/json.hpp>
#include <common/testing/free_port.hpp>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/json/parse.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

// Drives the adapter through one scenario against a live server process and checks what each step
// reported. The test spawns the server, waits until its port answers, then runs a coroutine that
// makes one adapter call after another and adds a short text for each outcome, or the error's
// message in its place. The steps share one database, so their order matters: the change count is
// taken before the third document is written and the document count after it.
extern char** environ;

namespace dorvikdb::testing {
namespace {

namespace json = boost::json;
namespace fs = std::filesystem;

// One blocking connection attempt. The error_code overload turns a refused connection into false
// instead of an exception, and the socket closes on return.
bool accepts(uint16_t port) {
    asio::io_context io;
    asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// The server process, in a directory of its own (it writes its configuration and log where it runs); stopped
// and reaped with the object.
class PouchDbServer {
public:
    // A failed spawn does not throw: it leaves started_ false, so wait_until_up returns false at
    // once and the destructor signals nobody.
    PouchDbServer(const fs::path& program, uint16_t port) : port_(port) {
        dir_ = fs::temp_directory_path() / ("tezgaro-pouchdb-" + std::to_string(port));
        fs::create_directories(dir_);
        const std::string port_text = std::to_string(port);
        std::vector<std::string> args = {program.string(), "--host", "127.0.0.1", "--port", port_text, "--in-memory"};
        std::vector<char*> argv;
        // The pointers lead into the strings of args, hence the loop by reference; args must stay
        // unchanged until the spawn has returned.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Takes effect in the child alone, so the test's own working directory stays as it was.
        posix_spawn_file_actions_addchdir_np(&actions, dir_.c_str());
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
        // posix_spawn returns an error number, not -1, so success is exactly 0. Passing environ
        // hands the server the test's environment, PATH included.
        started_ = posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~PouchDbServer() {
        if (started_) {
            // Skipped once the process has been reaped, because its pid may by then belong to
            // another process. Waiting before the directory is removed keeps the server from
            // writing there during the removal.
            kill(pid_, SIGTERM);
            int status = 0;
            waitpid(pid_, &status, 0);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all(dir_, ignored);
    }

    // Waits until the server accepts connections, or its process has ended.
    bool wait_until_up() {
        while (started_) {
            if (accepts(port_)) return true;
            int status = 0;
            // With WNOHANG this returns 0 while the server runs and its pid once it has ended.
            // That call also reaps it, so started_ is cleared to keep the destructor from waiting
            // again.
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                started_ = false;
                return false;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        return false;
    }

private:
    uint16_t port_;
    fs::path dir_;
    pid_t pid_ = 0;
    bool started_ = false;
};

Document peer_doc(std::string_view text) {
    auto doc = Document::from_json(json::parse(text));
    if (!doc) throw std::runtime_error(doc.error().message());
    return std::move(*doc);
}

TEST(HttpAdapterAgainstPouchDbServer, CreatesWritesReadsDiffsAndKeepsCheckpoints) {
    const fs::path program = POUCHDB_SERVER_BIN;
    if (!fs::exists(program)) {
        GTEST_SKIP() << "pouchdb-server is not installed (run npm ci in bench/pouchdb-server): " << program;
    }
    const uint16_t port = common::testing::free_port_below_the_ephemeral_range();
    // Declared before remote and so destroyed after it: the server outlives the client side.
    PouchDbServer server(program, port);
    ASSERT_TRUE(server.wait_until_up()) << "pouchdb-server did not start";

    RemoteRun remote;
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/interop";
    auto summary = remote.run(url, [](HttpAdapter& adapter) -> asio::awaitable<std::vector<std::string>> {
        std::vector<std::string> out;
        const auto fail = [&](const DbError& error) { out.push_back(error.message()); };
        std::vector<Document> docs = {peer_doc(R"({"_id":"a","n":1})"), peer_doc(R"({"_id":"b","n":2})")};
        auto written = co_await adapter.bulk_docs(std::move(docs), NEW_EDITS);  // the database is created first
        // The one failure that ends the scenario early, since the revision used further down comes
        // from this reply.
        if (!written) {
            fail(written.error());
            co_return out;
        }
        out.push_back(std::to_string(written->size()) + " written");
        const std::string rev_a = written->at(0).rev.value_or("");

        auto read = co_await adapter.get("a", NO_OPTIONS);
        read ? out.push_back("read n=" + std::to_string(read->body.at("n").as_int64())) : fail(read.error());

        ChangesQuery query{.since = Seq(0)};
        auto feed = co_await adapter.changes(std::move(query));
        feed ? out.push_back(std::to_string(feed->results.size()) + " changes") : fail(feed.error());

        // The server holds rev_a but not the made-up 3-0123… revision, so the latter is expected
        // first in the missing list.
        RevsDiffRequest request{{"a", {rev_a, "3-0123456789abcdef0123456789abcdef"}}};
        auto diff = co_await adapter.revs_diff(std::move(request));
        diff ? out.push_back("missing " + diff->at("a").missing.at(0)) : fail(diff.error());

        // The history starts at generation 2 and lists the newest first: 2-bbb… with the parent
        // 1-aaa….
        std::vector<Document> replicated = {peer_doc(
            R"({"_id":"r","_rev":"2-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","_revisions":{"start":2,"ids":["bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb","aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"]},"v":1})")};
        // Without new edits the document keeps the revision it brings, which the bulk_get below
        // asks for by name.
        BulkDocsOptions replica{.new_edits = false};
        auto copied = co_await adapter.bulk_docs(std::move(replicated), replica);
        copied ? out.push_back("replicated") : fail(copied.error());

        std::vector<BulkGetItem> items = {{"r", "2-bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb"}};
        auto fetched = co_await adapter.bulk_get(std::move(items));
        if (fetched) {
            const auto& entry = fetched->results.at(0).docs.at(0);
            out.push_back(entry.ok ? "fetched with history" +
                                  std::string(entry.ok->as_object().contains("_revisions") ? "" : " lost")
                                   : "not fetched");
        } else {
            fail(fetched.error());
        }

        auto checkpoint = json::parse(R"({"last_seq":3})");
        auto stored = co_await adapter.put_local("cp", checkpoint);
        if (stored) {
            auto local = co_await adapter.get_local("cp");
            local ? out.push_back("checkpoint " + std::to_string(local->at("last_seq").as_int64()))
                  : fail(local.error());
        } else {
            fail(stored.error());
        }

        auto id = co_await adapter.id();
        auto again = co_await adapter.id();
        out.push_back(id && again && *id == *again ? "stable id" : "unstable id");

        auto info = co_await adapter.info();
        // Three are a, b and r; the checkpoint is a local document and does not count.
        info ? out.push_back(std::to_string(info->doc_count) + " documents") : fail(info.error());
        co_return out;
    });
    EXPECT_EQ(
        summary,
        (std::vector<std::string>{"2 written", "read n=1", "2 changes", "missing 3-0123456789abcdef0123456789abcdef",
                                  "replicated", "fetched with history", "checkpoint 3", "stable id", "3 documents"}));
}

}  // namespace
}  // namespace dorvikdb::testing
