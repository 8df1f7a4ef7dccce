// A real process commits in a loop and acknowledges each commit on a pipe only after commit
// returned; it is killed with SIGKILL at random moments. Every acknowledged commit must be in
// the reopened file, at most one more than the round's last acknowledgement, and the file must
// verify. A commit can become durable without its acknowledgement reaching us, so each round
// starts from what the file held after the previous one. TLVD_KILL_ROUNDS sets the
// number of rounds (200 by default; more for a long run).
#include <tlvd/db.hpp>

#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>

namespace tlvd {
namespace kill_test {

std::string value_for(uint64_t n) { return std::string(64 + n * 131 % 1900, static_cast<char>('a' + n % 26)); }

KvDatabaseBuilder child_options() {
    KvDatabaseBuilder b;
    b.set_cache_size(8 << 20);
    return b;
}

[[noreturn]] void child_loop(const std::filesystem::path& path, int ack_fd) {
    auto db = child_options().create(path);
    if (!db) _exit(2);
    uint64_t next = 1;
    {
        auto r = db->begin_read();
        if (!r) _exit(3);
        if (auto t = r->open_table_seq("seq")) {
            auto last = t->last();
            if (!last) _exit(4);
            if (*last) next = *(*last)->key.value_u64() + 1;
        }
    }
    for (;; ++next) {
        auto w = db->begin_write();
        if (!w) _exit(5);
        {
            auto seq = w->open_table_seq("seq");
            auto churn = w->open_table_str("churn");
            if (!seq || !churn) _exit(6);
            if (!seq->insert(next, value_for(next))) _exit(7);
            // Growth and shrink beside the acknowledged keys.
            for (uint64_t i = 0; i < 8; ++i) {
                const std::string key = "c" + std::to_string((next * 8 + i) % 97);
                auto r = (next + i) % 3 == 0 ? churn->remove(key) : churn->insert(key, value_for(next + i));
                if (!r) _exit(8);
            }
        }
        if (!w->commit()) _exit(9);
        if (write(ack_fd, &next, sizeof next) != sizeof next) _exit(10);
    }
}

// Reads one acknowledgement; false at end of file.
bool read_ack(int fd, uint64_t& value) {
    size_t got = 0;
    auto* out = reinterpret_cast<char*>(&value);
    while (got < sizeof value) {
        const ssize_t n = read(fd, out + got, sizeof value - got);
        if (n <= 0) return false;
        got += static_cast<size_t>(n);
    }
    return true;
}

// Runs `child` in a forked process that acknowledges on the descriptor it is given, waits for up
// to `wait_acks` acknowledgements and then `delay` microseconds, kills it with SIGKILL and reads
// every acknowledgement it sent. Gives the child's wait status (-1 when it could not start).
int run_and_kill(const std::function<void(int)>& child, uint64_t wait_acks, useconds_t delay,
                 const std::function<void(uint64_t)>& on_ack) {
    int fds[2];
    if (pipe(fds) != 0) return -1;
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        close(fds[0]);
        child(fds[1]);
        _exit(1);
    }
    close(fds[1]);
    uint64_t value = 0;
    for (uint64_t i = 0; i < wait_acks && read_ack(fds[0], value); ++i) on_ack(value);
    usleep(delay);
    kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    while (read_ack(fds[0], value)) on_ack(value);
    close(fds[0]);
    return status;
}

// Checks the file against the round's last acknowledgement and stores the number of commits it holds.
std::string check_file(const std::filesystem::path& path, uint64_t acked, uint64_t& held) {
    auto db = child_options().open(path);
    if (!db) return "reopen failed: " + db.error().to_string();
    // Once a commit is in, a recovery rebuilds the allocators from the page log, never from the user tables.
    const RecoveryRoad road = db->recovery_road();
    if (acked > 0 && (road == RecoveryRoad::FullWalk || road == RecoveryRoad::WrittenPages))
        return "recovered without the page log";
    // Against a walk of every page: no page lost or handed out twice.
    auto ok = db->verify();
    if (!ok || !*ok) return "verify failed";
    auto r = db->begin_read();
    if (!r) return "begin_read failed";
    auto t = r->open_table_seq("seq");
    if (!t) {
        held = 0;
        return acked == 0 ? std::string() : "seq table missing: " + t.error().to_string();
    }
    held = t->len();
    if (t->len() < acked || t->len() > acked + 1)
        return "holds " + std::to_string(t->len()) + " commits, acknowledged " + std::to_string(acked);
    for (uint64_t n = 1; n <= t->len(); ++n) {
        auto v = t->get(n);
        if (!v || !*v || (*v)->value_str() != value_for(n)) return "commit " + std::to_string(n) + " lost or damaged";
    }
    return {};
}

TEST(Kill, SigkilledWriterLosesNoAcknowledgedCommit) {
    const char* env = std::getenv("TLVD_KILL_ROUNDS");
    const int rounds = env ? std::atoi(env) : 200;
    char dir_template[] = "/tmp/tlvd-kill-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir(dir_template);
    const auto path = dir / "kill.tlvd";
    std::mt19937_64 rng(0x7eedu);
    uint64_t acked = 0;
    for (int round = 0; round < rounds; ++round) {
        const uint64_t wait_acks = rng() % 4;
        const auto delay = static_cast<useconds_t>(rng() % 4000);
        const int status = run_and_kill([&](int ack_fd) { child_loop(path, ack_fd); }, wait_acks, delay,
                                        [&](uint64_t value) { acked = value; });
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round << ": the writer stopped by itself with exit code "
                                         << (WIFEXITED(status) ? WEXITSTATUS(status) : -1);
        uint64_t held = 0;
        const std::string problem = check_file(path, acked, held);
        ASSERT_EQ(problem, "") << "round " << round;
        acked = held;
    }
    EXPECT_GT(acked, 0u);
    RecordProperty("acknowledged_commits", std::to_string(acked));
    std::filesystem::remove_all(dir);
}

[[noreturn]] void creating_loop(const std::filesystem::path& dir, int ack_fd) {
    for (uint64_t i = 0;; ++i) {
        auto db = child_options().create(dir / ("s" + std::to_string(i)));
        if (!db) _exit(2);
        db->close();
        if (write(ack_fd, &i, sizeof i) != sizeof i) _exit(3);
    }
}

// A store killed while it is being created leaves no file under its name that open or create
// refuses: either no file, or a store.
TEST(Kill, KillDuringCreationLeavesNoUnusableFile) {
    char dir_template[] = "/tmp/tlvd-kill-create-XXXXXX";
    ASSERT_NE(mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir(dir_template);
    std::mt19937_64 rng(0xc4ea7eu);
    for (int round = 0; round < 30; ++round) {
        const auto round_dir = dir / std::to_string(round);
        std::filesystem::create_directory(round_dir);
        const uint64_t wait_acks = rng() % 3;
        const auto delay = static_cast<useconds_t>(rng() % 3000);
        const int status =
            run_and_kill([&](int ack_fd) { creating_loop(round_dir, ack_fd); }, wait_acks, delay, [](uint64_t) {});
        ASSERT_TRUE(WIFSIGNALED(status)) << "round " << round;
        uint64_t stores = 0;
        for (const auto& entry : std::filesystem::directory_iterator(round_dir)) {
            const auto name = entry.path().filename().string();
            if (name.find('.') != std::string::npos) continue;  // the creation's own scratch name
            auto db = child_options().open(entry.path());
            ASSERT_TRUE(db) << "round " << round << ": " << name << ": " << db.error().to_string();
            ++stores;
        }
        // The creation the kill interrupted can be made again under the same name.
        auto db = child_options().create(round_dir / ("s" + std::to_string(stores)));
        ASSERT_TRUE(db) << "round " << round << ": " << db.error().to_string();
    }
    std::filesystem::remove_all(dir);
}

}  // namespace kill_test
}  // namespace tlvd
