// Interoperation with a CouchDB-protocol server that is not ours (pouchdb-server 4.2.0, standing in for the
// cloud side): our replicator pushes into it and pulls back out of it, and the revision trees agree.
#include "remote_replication.hpp"

#include <common/testing/free_port.hpp>

#include <boost/asio/ip/tcp.hpp>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <spawn.h>
#include <sys/wait.h>

// POSIX leaves this declaration to the program. It has to stand at global scope: inside the
// namespace it would name another variable.
extern char** environ;

namespace dorvikdb::replication {
namespace {

using namespace std::chrono_literals;
using dorvikdb::testing::tree_snapshot;
using testing::Remote;
namespace fs = std::filesystem;

const fs::path SERVER_SCRIPT =
    fs::path(TEZGARO_SOURCE_DIR) / "bench/pouchdb-server/node_modules/pouchdb-server/bin/pouchdb-server";

// Shows only that something accepts connections on the port; no request is sent. The socket closes
// on return.
bool answers(uint16_t port) {
    boost::asio::io_context io;
    boost::asio::ip::tcp::socket socket(io);
    boost::system::error_code ec;
    socket.connect({boost::asio::ip::make_address("127.0.0.1"), port}, ec);
    return !ec;
}

// pouchdb-server in a directory of its own, stopped with the test.
class PouchdbServer {
public:
    PouchdbServer()
        : port_(common::testing::free_port_below_the_ephemeral_range()),
          dir_(fs::temp_directory_path() / ("repl-pouchdb-" + std::to_string(::getpid()))) {
        // Process ids are reused, so a directory of the same name may be left from an earlier run.
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        const std::string port = std::to_string(port_);
        const std::string config = (dir_ / "config.json").string();
        const std::string dir = dir_.string();
        const std::string script = SERVER_SCRIPT.string();
        // The array holds pointers into the strings above, which must live until the spawn call
        // returns. The closing nullptr marks its end.
        std::vector<const char*> argv = {"node",      script.c_str(), "--port",       port.c_str(),       "--dir",
                                         dir.c_str(), "--config",     config.c_str(), "--no-stdout-logs", "--in-memory",
                                         nullptr};
        // posix_spawnp returns the error number itself and not -1, so anything but 0 is a failure.
        // It looks for node on the PATH.
        if (::posix_spawnp(&pid_, "node", nullptr, nullptr, const_cast<char**>(argv.data()), environ) != 0) {
            throw std::runtime_error("node could not be started");
        }
        // Waits for the server's socket; the cap only keeps a broken install from hanging the run.
        for (int i = 0; i < 1200 && !answers(port_); ++i) std::this_thread::sleep_for(50ms);
        // The loop ends either on an answer or after 1200 waits of 50 ms, about 60 seconds, so the
        // port is asked once more to tell which it was.
        if (!answers(port_)) throw std::runtime_error("pouchdb-server did not come up");
    }
    // The wait reaps the child and makes sure it has ended before its directory is removed.
    ~PouchdbServer() {
        ::kill(pid_, SIGTERM);
        ::waitpid(pid_, nullptr, 0);
        fs::remove_all(dir_);
    }
    std::string url() const { return fmt::format("http://127.0.0.1:{}/alldata", port_); }

private:
    uint16_t port_;
    fs::path dir_;
    pid_t pid_ = 0;
};

TEST(PouchdbServer, PushAndPullKeepTheRevisionTrees) {
    // Checked before the server object is made, so a machine without the install skips the test
    // and does not fail in the constructor.
    if (!fs::exists(SERVER_SCRIPT)) GTEST_SKIP() << "pouchdb-server is missing: npm ci in bench/pouchdb-server";
    PouchdbServer peer;
    Remote ours;
    dorvikdb::testing::fill_mixed(ours.local());
    {
        // The block ends the push before the pull begins, so the two never run at the same time.
        testing::Replication push(ours.url(), peer.url());
        const auto events = push.until_paused();
        EXPECT_EQ(events.front(), "Active");
        EXPECT_EQ(events.back(), "Paused");
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("Error"); }), 0);
    }
    // A fresh, empty store: whatever it holds at the end can only have come through the peer.
    Remote back;
    {
        testing::Replication pull(peer.url(), back.url());
        const auto events = pull.until_paused();
        EXPECT_EQ(events.back(), "Paused");
        EXPECT_EQ(std::count_if(events.begin(), events.end(), [](auto& e) { return e.starts_with("Error"); }), 0);
    }
    // Compares the two outer ends, so a revision, branch or tombstone lost on either leg shows up
    // here, even if no Error event was sent.
    EXPECT_EQ(tree_snapshot(back.local()), tree_snapshot(ours.local()));
}

}  // namespace
}  // namespace dorvikdb::replication
