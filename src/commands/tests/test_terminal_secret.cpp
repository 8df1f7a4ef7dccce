// The terminal secret: one per process, made once even under a race, and what a failing source leaves.
#include "bridge_support.hpp"
#include "commands/table/command_table.hpp"
#include "lib/assembly.hpp"
#include "lib/terminal_secret.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <regex>
#include <thread>
#include <vector>

namespace {

using namespace tezgaro;
namespace bt = tezgaro::bridge_testing;

// Gives predictable bytes and counts how often it is asked; the count rises before the failure
// check, so failed attempts are counted too.
class CountingSource : public common::RandomSource {
public:
    explicit CountingSource(bool fails) : fails_(fails) {}
    bool fill(std::span<unsigned char> out) override {
        ++calls;
        if (fails_) return false;
        // For 32 bytes this yields a0 up to bf, the text the racing test expects.
        for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<unsigned char>(0xa0 + i);
        return true;
    }
    // Atomic because several threads might reach fill() at once if the secret did not hold them
    // back.
    std::atomic<int> calls{0};

private:
    bool fails_;
};

TEST(TerminalSecret, TwoCallsGiveTheSameSecret) {
    const auto bodies = lib::make_command_bodies();
    lib::HeadlessApp app({});
    const std::string first = bt::call(bodies, app, "get_terminal_secret");
    // 64 hexadecimal digits stand for 32 bytes.
    EXPECT_TRUE(std::regex_match(first, std::regex("resolve \"[0-9a-f]{64}\""))) << first;
    EXPECT_EQ(bt::call(bodies, app, "get_terminal_secret"), first);
    // Code that asks for the process's secret directly gets the same value as the front end does
    // through the command.
    EXPECT_EQ("resolve \"" + lib::process_terminal_secret().value_or_throw() + "\"", first);
}

TEST(TerminalSecret, RacingCallersMakeItOnce) {
    CountingSource source(false);
    lib::TerminalSecret secret(source);
    std::vector<std::string> seen(8);
    std::vector<std::thread> threads;
    // Each thread writes its own element of a vector that already has its full size, so the writes
    // need no lock; growing the vector here would break that.
    for (size_t i = 0; i < seen.size(); ++i) threads.emplace_back([&, i] { seen[i] = secret.value_or_throw(); });
    for (auto& t : threads) t.join();
    EXPECT_EQ(source.calls.load(), 1);
    EXPECT_EQ(seen[0], "a0a1a2a3a4a5a6a7a8a9aaabacadaeafb0b1b2b3b4b5b6b7b8b9babbbcbdbebf");
    for (const auto& s : seen) EXPECT_EQ(s, seen[0]);
}

// A failure is kept just as a secret is: the second get() repeats the stored text, and the count
// stays at 1.
TEST(TerminalSecret, AFailedSourceIsNotAskedAgain) {
    CountingSource source(true);
    lib::TerminalSecret secret(source);
    const std::string failure = "OS CSPRNG kullanılamıyor: terminal sırrı üretilemedi: the system random source failed";
    EXPECT_EQ(secret.get(), std::unexpected(failure));
    EXPECT_EQ(secret.get(), std::unexpected(failure));
    EXPECT_EQ(source.calls.load(), 1);

    // On the blocking pool the failure is the command's failed task.
    commands::CommandBodies bodies{commands::command_table()};
    // The body borrows the secret by reference, so the secret has to outlive it. The exception
    // from value_or_throw() ends up as the rejection's detail.
    bodies.attach("start_primary_service", [&secret](commands::CommandCall&) -> commands::CommandResult {
        return bt::text_result(secret.value_or_throw());
    });
    lib::HeadlessApp app({});
    EXPECT_EQ(bt::call(bodies, app, "start_primary_service", R"({"options":{"exposeLan":false}})"),
              R"(reject {"code":"command_worker","detail":"start_primary_service worker hatası: )" + failure + "\"}");
}

TEST(TerminalSecretDeathTest, AFailedSourceOnTheMainThreadIsFatal) {
    // In this style the child process runs the test binary afresh up to the death statement,
    // instead of carrying on from a fork of a process that may have threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    CountingSource source(true);
    lib::TerminalSecret secret(source);
    commands::CommandBodies bodies{commands::command_table()};
    lib::attach_terminal_secret_bodies(bodies, secret);
    // The same failure that rejects a pool command ends the process here, with status 101 and the
    // text on stderr.
    EXPECT_EXIT(
        {
            lib::HeadlessApp app({});
            bt::call(bodies, app, "get_terminal_secret");
        },
        ::testing::ExitedWithCode(101),
        "OS CSPRNG kullanılamıyor: terminal sırrı üretilemedi: the system random source failed");
}

}  // namespace
