// Crash harness for the hub's registry file: a child rewrites lan-terminals.json in a loop and acknowledges each
// finished write on a pipe; the parent kills it with SIGKILL at a random moment, then the file must read whole
// and hold the last acknowledged content or the one the child was writing. Then the next child starts from what
// the file holds.
//
//   registry_write [KILLS [SEED]]
#include "common/file.hpp"
#include "common/record.hpp"
#include "lan_hub/registry_file.hpp"
#include "lan_terminals/records.hpp"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <optional>
#include <random>
#include <string>

namespace {

namespace json = common::json;
using tezgaro::lan_hub::RegistryFile;
using tezgaro::lan_terminals::Persisted;

// Content number n: a size that changes with n, every entry stamped with n, so a torn file cannot pass.
Persisted content(uint64_t n) {
    Persisted out;
    const uint64_t terminals = n % 17 + 1;
    for (uint64_t i = 0; i < terminals; ++i) {
        auto& record = out.terminals["terminal-" + std::to_string(i)];
        record.keyHash = std::string(64, "0123456789abcdef"[(n + i) % 16]);
        record.lastSeen = static_cast<int64_t>(n);
        record.pairedAt = static_cast<int64_t>(i);
        record.name = "Kasa " + std::to_string(i) + std::string(n % 300, 'x');
        if (i % 2 == 0) record.deviceId = "device-" + std::to_string(i);
    }
    if (n % 3 != 0) out.registered.emplace(n % 5, tezgaro::lan_terminals::RegisteredSatellite{"d", "Kasa", "h"});
    return out;
}

// The content number the file holds, when it is a whole content; nothing otherwise.
std::optional<uint64_t> number_of(const Persisted& held) {
    if (held.terminals.empty()) return std::nullopt;
    const auto n = static_cast<uint64_t>(held.terminals.begin()->second.lastSeen);
    if (json::encode(held) != json::encode(content(n))) return std::nullopt;
    return n;
}

[[noreturn]] void run_child(const std::filesystem::path& path, int ack_fd) {
    RegistryFile file(path);
    const auto held = file.load<Persisted>();
    uint64_t n = held ? number_of(*held).value_or(0) : 0;
    for (;;) {
        ++n;
        if (!file.save(content(n))) _exit(3);
        if (::write(ack_fd, &n, sizeof n) != static_cast<ssize_t>(sizeof n)) _exit(4);
    }
}

// Reads acknowledgements until `count` arrived (or the pipe closed); the last one, or `last` when none came.
uint64_t read_acks(int fd, uint64_t count, uint64_t last, bool& closed) {
    for (uint64_t received = 0; received < count;) {
        uint64_t n = 0;
        const ssize_t got = ::read(fd, &n, sizeof n);
        if (got < 0 && errno == EINTR) continue;
        if (got != static_cast<ssize_t>(sizeof n)) {
            closed = true;
            break;
        }
        last = n;
        ++received;
    }
    return last;
}

int fail(const std::string& message) {
    std::fprintf(stderr, "registry_write: %s\n", message.c_str());
    return 1;
}

}  // namespace

int main(int argc, char** argv) {
    const int kills = argc > 1 ? std::atoi(argv[1]) : 200;
    const uint64_t seed = argc > 2 ? std::strtoull(argv[2], nullptr, 10) : std::random_device{}();
    std::mt19937_64 random(seed);
    std::printf("registry_write: %d kills, seed %llu\n", kills, static_cast<unsigned long long>(seed));

    std::string folder_template = (std::filesystem::temp_directory_path() / "registry_write-XXXXXX").string();
    if (!::mkdtemp(folder_template.data())) return fail("mkdtemp failed");
    const std::filesystem::path folder = folder_template;
    const std::filesystem::path path = folder / tezgaro::lan_terminals::FILE_NAME;

    uint64_t held = 0;  // the content number the file holds; 0 before the first write
    int unreadable = 0;
    for (int round = 0; round < kills; ++round) {
        int fds[2];
        if (::pipe(fds) != 0) return fail("pipe failed");
        const pid_t child = ::fork();
        if (child < 0) return fail("fork failed");
        if (child == 0) {
            ::close(fds[0]);
            run_child(path, fds[1]);
        }
        ::close(fds[1]);
        bool closed = false;
        // Kill after a few whole writes, a moment into the next one.
        uint64_t acked = read_acks(fds[0], std::uniform_int_distribution<uint64_t>(0, 3)(random), held, closed);
        const timespec pause{0, std::uniform_int_distribution<long>(0, 2'000'000)(random)};
        ::nanosleep(&pause, nullptr);
        ::kill(child, SIGKILL);
        int status = 0;
        ::waitpid(child, &status, 0);
        if (!closed) acked = read_acks(fds[0], UINT64_MAX, acked, closed);
        ::close(fds[0]);
        if (!WIFSIGNALED(status)) return fail("the writer stopped by itself, status " + std::to_string(status));

        auto bytes = common::read_file(path);
        if (!bytes) {
            if (held == 0 && acked == 0) continue;  // killed before the first write finished
            ++unreadable;
            std::fprintf(stderr, "round %d: %s\n", round, bytes.error().text().c_str());
            continue;
        }
        auto persisted = json::decode<Persisted>(*bytes);
        const auto number = persisted ? number_of(*persisted) : std::nullopt;
        if (!number) {
            ++unreadable;
            std::fprintf(stderr, "round %d: the file does not read: %s\n", round,
                         persisted ? "torn content" : persisted.error().text().c_str());
            continue;
        }
        if (*number != acked && *number != acked + 1) {
            return fail("round " + std::to_string(round) + ": the file holds content " + std::to_string(*number) +
                        ", the last acknowledged is " + std::to_string(acked));
        }
        struct stat info {};
        if (::stat(path.c_str(), &info) != 0 || (info.st_mode & 0777) != 0600) {
            return fail("the registry file's mode is not 0600");
        }
        held = *number;
    }
    // A writer killed before its rename leaves its temporary file behind; counted, not judged.
    int temporaries = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder)) {
        temporaries += entry.path().filename() != path.filename();
    }
    std::filesystem::remove_all(folder);
    std::printf("registry_write: %d kills, %d unreadable files, last content %llu, %d temporary files left\n", kills,
                unreadable, static_cast<unsigned long long>(held), temporaries);
    return unreadable == 0 ? 0 : 1;
}
