// The BlueZ backend against python-dbusmock's BlueZ on a private bus that the test starts: adapters, a
// device found by address, connect, the GATT listing, writes, a notification; and the machines where
// Bluetooth is missing, which list no adapter.
#include "band/ble_bluez.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Runs the BlueZ backend from the outside: child processes supply a D-Bus daemon and a mocked
// BlueZ, while an io_context on its own thread runs the backend's coroutines. Each test sets the
// bus up first, then creates the central, since the bus address reaches both the children and the
// backend through an environment variable. The test thread blocks on futures for results and
// steers or inspects the mock through short-lived helper processes. State shared between the two
// sides lives in the mock, so a test can check what BlueZ was really asked to do.
extern char** environ;

namespace {

namespace asio = boost::asio;
using band::ble::Bytes;

// A child process, killed and reaped with its object.
class Child {
public:
    // Runs `argv`; with `capture`, its standard output comes through `read_line`.
    Child(std::vector<std::string> argv, bool capture) {
        // With `capture` false the pipe is never made and both ends stay -1; `out_` then stays
        // null and `read_line` returns an empty string.
        int fds[2] = {-1, -1};
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        if (capture) {
            if (pipe(fds) != 0) throw std::runtime_error("pipe");
            posix_spawn_file_actions_adddup2(&actions, fds[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, fds[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        // The mock's call log and the daemon's notes are not the test's output.
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
        // posix_spawn wants writable, null-terminated pointers. They point into `argv`, which is
        // taken by value and so outlives the spawn call.
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        // No PATH search happens here, so the first argument has to be a full path. A failed spawn
        // leaves -1, which `started` reports and the destructor skips.
        if (posix_spawn(&pid_, args[0], &actions, nullptr, args.data(), environ) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
        if (capture) {
            // The parent has to give up its write end; while it stays open, reading would never
            // reach the end of the output, even after the child exits.
            close(fds[1]);
            out_ = fdopen(fds[0], "r");
        }
    }
    ~Child() {
        if (pid_ > 0) {
            // The signal comes before the wait, because a daemon does not exit by itself and
            // waitpid would block for good. The wait then reaps the child so that no zombie is
            // left.
            kill(pid_, SIGTERM);
            waitpid(pid_, nullptr, 0);
        }
        if (out_) fclose(out_);
    }
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    bool started() const { return pid_ > 0; }
    // Returns the next line without its line ending. An empty string stands for the end of output,
    // for a blank line and for an uncaptured child alike. A line longer than 511 characters comes
    // back in pieces.
    std::string read_line() {
        std::array<char, 512> line{};
        if (!out_ || !fgets(line.data(), int(line.size()), out_)) return "";
        std::string s(line.data());
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        return s;
    }

private:
    pid_t pid_ = -1;
    FILE* out_ = nullptr;
};

// Output of the mock helper, one string per line.
std::vector<std::string> mock(const std::vector<std::string>& args) {
    std::vector<std::string> argv{"/usr/bin/python3", BAND_BLUEZ_MOCK};
    argv.insert(argv.end(), args.begin(), args.end());
    Child helper(argv, true);
    std::vector<std::string> lines;
    for (std::string line = helper.read_line(); !line.empty(); line = helper.read_line()) lines.push_back(line);
    return lines;
}

class Bluez : public ::testing::Test {
protected:
    asio::io_context io;
    // Keeps `run` from returning while no coroutine is pending. It is declared before the thread,
    // since members are built in order and `run` would otherwise find nothing to do and stop.
    asio::executor_work_guard<asio::io_context::executor_type> work = asio::make_work_guard(io);
    std::thread runner{[this] { io.run(); }};
    std::unique_ptr<Child> daemon;
    std::unique_ptr<Child> bluez;

    // The order matters: the central goes while its io_context still runs, then the work guard is
    // dropped so that `run` can return, and only then can the join finish. The mock and the bus
    // daemon are stopped afterwards, as members.
    ~Bluez() override {
        central.reset();
        work.reset();
        runner.join();
    }

    // A private bus standing in for the system bus.
    void start_bus() {
        daemon = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/dbus-daemon", "--session", "--nofork", "--print-address"}, true);
        const std::string address = daemon->read_line();
        ASSERT_FALSE(address.empty());
        // Child processes started later inherit this through `environ`, so the mock and its helper
        // join the same private bus.
        setenv("DBUS_SYSTEM_BUS_ADDRESS", address.c_str(), 1);
    }

    void start_bluez() {
        bluez = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", "bluez5"}, false);
        // This shows only that the process was spawned; the `wait` helper below holds the test
        // back before the mock is used.
        ASSERT_TRUE(bluez->started());
        mock({"wait"});
    }

    template <typename T>
    T sync(asio::awaitable<T> work_item) {
        return asio::co_spawn(io, std::move(work_item), asio::use_future).get();
    }

    std::shared_ptr<band::ble::Central> central;
    std::shared_ptr<band::ble::Central> make_central() {
        central = band::ble::make_bluez_central(io.get_executor());
        return central;
    }
};

TEST_F(Bluez, NoSystemBusListsNoAdapter) {
    // Nothing here creates this directory, so the address names a socket that does not exist. The
    // backend must answer with an empty list, not an error.
    const auto dir = std::filesystem::temp_directory_path() / "band-no-bus";
    setenv("DBUS_SYSTEM_BUS_ADDRESS", ("unix:path=" + (dir / "missing").string()).c_str(), 1);
    auto listed = sync(make_central()->adapters());
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->empty());
}

TEST_F(Bluez, ABusWithoutBluezListsNoAdapter) {
    start_bus();
    auto listed = sync(make_central()->adapters());
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->empty());
}

TEST_F(Bluez, BluezWithoutAdaptersListsNone) {
    start_bus();
    start_bluez();
    auto listed = sync(make_central()->adapters());
    ASSERT_TRUE(listed) << listed.error().text();
    EXPECT_TRUE(listed->empty());
}

TEST_F(Bluez, ABandIsFoundConnectedListedWrittenAndHeard) {
    start_bus();
    start_bluez();
    mock({"add-adapter", "hci0"});
    // `at` throws when the helper prints nothing, which ends the test here. The line is the
    // device's object path, the base of the characteristic paths below.
    const auto device = mock({"add-device", "hci0", "AA:BB:CC:DD:EE:FF"}).at(0);
    mock({"add-gatt", device});

    auto adapters = sync(make_central()->adapters());
    ASSERT_TRUE(adapters) << adapters.error().text();
    ASSERT_EQ(adapters->size(), 1u);
    auto adapter = adapters->at(0);
    EXPECT_EQ(adapter->name(), "hci0");
    ASSERT_TRUE(sync(adapter->start_scan()));
    auto seen = sync(adapter->peripherals());
    ASSERT_TRUE(seen) << seen.error().text();
    ASSERT_EQ(seen->size(), 1u);
    auto band = seen->at(0);
    EXPECT_EQ(band::ble::address_text(band->address()), "AA:BB:CC:DD:EE:FF");
    auto props = sync(band->properties());
    // Two layers are checked before the double dereference: the call succeeded, and it returned
    // properties.
    ASSERT_TRUE(props && *props);
    EXPECT_EQ((*props)->address, "AA:BB:CC:DD:EE:FF");

    EXPECT_EQ(sync(band->is_connected()), false);
    ASSERT_TRUE(sync(band->connect()));
    // Counted before the second attempt, so the single entry belongs to the first connect.
    EXPECT_EQ(mock({"calls", device, "Connect"}).size(), 1u);
    // A second connect is refused by BlueZ; its text comes through as the error.
    auto again = sync(band->connect());
    ASSERT_FALSE(again);
    EXPECT_EQ(again.error().text(), "Already Connected");

    // Discovery waits for BlueZ to resolve the services.
    auto discovery = asio::co_spawn(io, band->discover_services(), asio::use_future);
    mock({"connected", device, "1"});
    ASSERT_TRUE(discovery.get());
    EXPECT_EQ(sync(band->is_connected()), true);
    const auto set = band->characteristics();
    ASSERT_EQ(set.size(), 2u);
    const auto auth = std::find_if(set.begin(), set.end(), [](auto& c) { return c.uuid == band::gatt::AUTH; });
    const auto alert = std::find_if(set.begin(), set.end(), [](auto& c) { return c.uuid == band::gatt::NEW_ALERT; });
    ASSERT_NE(auth, set.end());
    ASSERT_NE(alert, set.end());
    // Compares the whole flag set, so an extra property fails the test as surely as a missing one.
    EXPECT_EQ(auth->properties, band::gatt::PROP_WRITE | band::gatt::PROP_NOTIFY);
    EXPECT_EQ(auth->service, band::gatt::sig(0xFEE1));
    EXPECT_EQ(auth->descriptors, std::vector<band::Uuid>{band::gatt::sig(0x2902)});
    EXPECT_EQ(alert->properties, band::gatt::PROP_WRITE);

    ASSERT_TRUE(sync(band->subscribe(*auth)));
    const std::string auth_path = device + "/service0010/char0011";
    EXPECT_EQ(mock({"calls", auth_path, "StartNotify"}).size(), 1u);
    auto stream = sync(band->notifications());
    ASSERT_TRUE(stream);

    ASSERT_TRUE(sync(band->write(*auth, Bytes{0x02, 0x08}, band::ble::WriteType::with_response)));
    ASSERT_TRUE(sync(band->write(*alert, Bytes{0x03, 0x00}, band::ble::WriteType::without_response)));
    // The mock logs the bytes as hex followed by the write type: 0x02, 0x08 with a response
    // becomes "0208 request", while the alert written without one is logged as a "command".
    EXPECT_EQ(mock({"calls", auth_path, "WriteValue"}), std::vector<std::string>{"0208 request"});
    EXPECT_EQ(mock({"calls", device + "/service0010/char0014", "WriteValue"}),
              std::vector<std::string>{"0300 command"});
    EXPECT_EQ(sync(band->read(*auth)), Bytes{0x2a});

    // The hex text is the value to send: "10020111" arrives as the four bytes 10 02 01 11. The
    // stream was opened earlier, so it is already listening.
    mock({"notify", auth_path, "10020111"});
    auto heard = sync(stream->next());
    ASSERT_TRUE(heard);
    EXPECT_EQ(heard->uuid, band::gatt::AUTH);
    EXPECT_EQ(heard->value, (Bytes{0x10, 0x02, 0x01, 0x11}));

    // The band going away ends the stream.
    mock({"connected", device, "0"});
    EXPECT_FALSE(sync(stream->next()));
}

}  // namespace
