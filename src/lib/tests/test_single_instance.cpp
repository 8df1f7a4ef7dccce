// One running copy per user: later copies hand over their arguments; no one else can, and a dead first copy
// leaves nothing that blocks the next.
#include "lib/single_instance.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <mutex>

namespace {

using namespace tezgaro;
using lib::SecondInstanceMessage;

// Collects what a listener hears so that a test can wait for it. The callback holds a pointer to
// this object.
struct Heard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<SecondInstanceMessage> messages;  // guarded by m

    lib::FirstInstance::OnMessage callback() {
        return [this](SecondInstanceMessage message) {
            std::lock_guard lock(m);
            messages.push_back(std::move(message));
            cv.notify_all();
        };
    }
    // Blocks until at least count messages have arrived, then returns a copy of the count-th one.
    // Counting starts at 1, so count must not be 0. There is no time limit: a message that never
    // comes hangs the test instead of failing it.
    SecondInstanceMessage wait_for(size_t count) {
        std::unique_lock lock(m);
        cv.wait(lock, [&] { return messages.size() >= count; });
        return messages[count - 1];
    }
};

// The fixture only names the instance folder and does not create it. A first claim therefore makes
// its own, and tests that need a particular folder put it there before claiming.
struct SingleInstance : ::testing::Test {
    tezgaro::testing::TempFolder runtime;
    lib::InstanceOptions options;
    SingleInstance() { options.folder = runtime.path() / "com.tezgaro.pos"; }

    // Claims from within the test process, so a second call stands for a second copy. The result
    // is an error text, the first copy's handle, or the mark that the message was forwarded.
    auto claim(std::vector<std::string> argv) {
        return lib::claim_single_instance(options, SecondInstanceMessage{std::move(argv), "/cwd"});
    }
    // For tests that play the first copy; std::get throws if the claim was forwarded instead,
    // which fails the test. The caller owns the returned handle.
    std::unique_ptr<lib::FirstInstance> first() {
        auto claimed = claim({"tezgaro-pos"});
        EXPECT_TRUE(claimed) << claimed.error();
        return std::move(std::get<std::unique_ptr<lib::FirstInstance>>(*claimed));
    }
    // Sends one raw frame as the caller's process and answers whether an acknowledgement came back.
    bool send_frame(uint32_t declared, const std::string& body) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        std::strcpy(address.sun_path, (options.folder / "instance.sock").c_str());
        bool acked = false;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0) {
            // The length goes out as four bytes, lowest first: 5 becomes 05 00 00 00 and 261
            // becomes 05 01 00 00. It is passed apart from the body so that a test can declare a
            // size that does not match.
            const char header[4] = {char(declared & 0xff), char((declared >> 8) & 0xff), char((declared >> 16) & 0xff),
                                    char(declared >> 24)};
            char ack = 0;
            // MSG_NOSIGNAL turns a connection already closed by the listener into a failed send
            // instead of a SIGPIPE that would end the test. A listener that closes without
            // acknowledging makes recv return 0 or fail, so the answer is false.
            acked = ::send(fd, header, 4, MSG_NOSIGNAL) == 4 &&
                ::send(fd, body.data(), body.size(), MSG_NOSIGNAL) == ssize_t(body.size()) &&
                ::recv(fd, &ack, 1, 0) == 1;
        }
        ::close(fd);
        return acked;
    }
};

TEST_F(SingleInstance, ASecondCopyHandsItsArgumentsAndFolderToTheFirst) {
    auto instance = first();
    Heard heard;
    instance->listen(heard.callback());
    // The first copy still holds its claim here, so this one has to be forwarded.
    auto second = claim({"tezgaro-pos", "com.tezgaro.pos:/handoff?c=1"});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::holds_alternative<lib::ForwardedToFirst>(*second));
    const auto message = heard.wait_for(1);
    EXPECT_EQ(message.argv, (std::vector<std::string>{"tezgaro-pos", "com.tezgaro.pos:/handoff?c=1"}));
    EXPECT_EQ(message.cwd, "/cwd");
}

TEST_F(SingleInstance, AReleasedFirstCopyLetsTheNextStartBecomeFirst) {
    auto instance = first();
    // The handle itself stays alive until the end of the test, so release() must give up the claim
    // and not leave that to the destructor.
    instance->release();
    auto next = claim({"tezgaro-pos"});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<lib::FirstInstance>>(*next));
}

TEST_F(SingleInstance, AKilledFirstCopysLockAndStaleSocketDoNotBlockTheNext) {
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    // The claim is made in a child process because SIGKILL must end it without running any
    // destructor or clean-up.
    const pid_t child = ::fork();
    if (child == 0) {
        auto claimed = claim({"tezgaro-pos"});
        // One byte tells the parent whether the child really became first. The parent blocks on
        // reading it, so the kill cannot come before the claim is made.
        const char ok = claimed && std::holds_alternative<std::unique_ptr<lib::FirstInstance>>(*claimed) ? 1 : 0;
        (void)!::write(ready[1], &ok, 1);
        ::pause();
        ::_exit(0);
    }
    char ok = 0;
    ASSERT_EQ(::read(ready[0], &ok, 1), 1);
    ASSERT_EQ(ok, 1);
    ::kill(child, SIGKILL);
    ::waitpid(child, nullptr, 0);
    // Without this file the test would say nothing about stale sockets. The child never called
    // listen, so the claim alone must have created it.
    ASSERT_TRUE(std::filesystem::exists(options.folder / "instance.sock"));  // left behind by the dead copy
    auto next = claim({"tezgaro-pos"});
    ASSERT_TRUE(next) << next.error();
    EXPECT_TRUE(std::holds_alternative<std::unique_ptr<lib::FirstInstance>>(*next));
    ::close(ready[0]);
    ::close(ready[1]);
}

TEST_F(SingleInstance, AnotherUsersMessageIsNotHeard) {
    if (::getuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    auto instance = first();
    Heard heard;
    instance->listen(heard.callback());
    // Open the way to the socket so that only the peer check stands between the other user and the first copy.
    ::chmod(runtime.path().c_str(), 0711);
    ::chmod(options.folder.c_str(), 0711);
    ::chmod((options.folder / "instance.sock").c_str(), 0777);
    // The child's exit code carries the result: 0 when no acknowledgement came, 1 when one did, 2
    // when the user could not be changed. The parent accepts only 0, so a failed setuid cannot
    // pass for a refusal.
    const pid_t child = ::fork();
    if (child == 0) {
        if (::setuid(65534) != 0) ::_exit(2);
        const std::string body =
            lib::encode_instance_message({{"tezgaro-pos", "com.tezgaro.pos:/handoff?c=evil"}, "/"});
        ::_exit(send_frame(uint32_t(body.size()), body) ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the other user's frame was acknowledged";
    // The same user is still heard afterwards, and only the same user's message arrives.
    const std::string body = lib::encode_instance_message({{"tezgaro-pos", "mine"}, "/"});
    EXPECT_TRUE(send_frame(uint32_t(body.size()), body));
    EXPECT_EQ(heard.wait_for(1).argv.back(), "mine");
    // wait_for has let go of the lock by now, so it can be taken again. A count of one shows that
    // the other user's frame was not merely left unacknowledged but never delivered.
    std::lock_guard lock(heard.m);
    EXPECT_EQ(heard.messages.size(), 1u);
}

TEST_F(SingleInstance, OversizedAndMalformedFramesAreDroppedAndTheListenerGoesOn) {
    auto instance = first();
    Heard heard;
    instance->listen(heard.callback());
    // Declares one byte more than the limit but sends only 16. The listener has to refuse on the
    // length alone, because waiting for the rest would leave both sides blocked.
    EXPECT_FALSE(send_frame(lib::INSTANCE_MESSAGE_LIMIT + 1, std::string(16, 'x')));
    // Five bytes of valid JSON with a correct length, but an array where an object is expected.
    EXPECT_FALSE(send_frame(5, "[1,2]"));
    // The length is right again, but the JSON breaks off after the colon.
    EXPECT_FALSE(send_frame(8, "{\"argv\":"));
    const std::string body = lib::encode_instance_message({{"tezgaro-pos", "after"}, "/"});
    EXPECT_TRUE(send_frame(uint32_t(body.size()), body));
    EXPECT_EQ(heard.wait_for(1).argv.back(), "after");
}

TEST_F(SingleInstance, AFolderOthersCanReachOrALinkIsRefused) {
    std::filesystem::create_directory(options.folder);
    ::chmod(options.folder.c_str(), 0755);
    EXPECT_FALSE(claim({"tezgaro-pos"}));
    // remove() takes only an empty folder and throws otherwise, so the refused claim must not have
    // left a lock or socket behind. The name has to be free for the link.
    std::filesystem::remove(options.folder);
    tezgaro::testing::TempFolder elsewhere;
    // The link leads to a folder made by the same user and is refused all the same.
    std::filesystem::create_directory_symlink(elsewhere.path(), options.folder);
    EXPECT_FALSE(claim({"tezgaro-pos"}));
}

TEST_F(SingleInstance, ALockHeldWithoutAListenerFailsAfterTheRetryTime) {
    std::filesystem::create_directory(options.folder);
    ::chmod(options.folder.c_str(), 0700);
    // flock belongs to the open file, not to the process, so this separate descriptor blocks the
    // claim even though both are in one process. The folder is given mode 0700 first so that the
    // claim gets past the folder check and fails on the lock.
    const int held = ::open((options.folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_EQ(::flock(held, LOCK_EX), 0);
    // No retrying, so the claim fails at once instead of holding up the test.
    options.retry_for = std::chrono::milliseconds(0);
    auto claimed = claim({"tezgaro-pos"});
    ASSERT_FALSE(claimed);
    EXPECT_EQ(claimed.error(), "Uygulamanın çalışan kopyasına ulaşılamadı");
    ::close(held);
}

TEST(InstanceFolder, IsTheUsersRuntimeFolderOrANamedOneInTheTemporaryFolder) {
    const char* saved = std::getenv("XDG_RUNTIME_DIR");
    // Copied before the variable changes, since setenv may invalidate the pointer that getenv
    // returned.
    const std::string kept = saved ? saved : "";
    ::setenv("XDG_RUNTIME_DIR", "/run/user/7", 1);
    EXPECT_EQ(lib::instance_folder("com.tezgaro.pos"), "/run/user/7/com.tezgaro.pos");
    ::unsetenv("XDG_RUNTIME_DIR");
    // The temporary folder is shared between users, so the user id becomes part of the name to
    // keep their folders apart.
    EXPECT_EQ(lib::instance_folder("com.tezgaro.pos").filename(), "com.tezgaro.pos-" + std::to_string(::getuid()));
    // Restored only if it was set before; otherwise the unsetenv above already left things as they
    // were.
    if (saved) ::setenv("XDG_RUNTIME_DIR", kept.c_str(), 1);
}

}  // namespace
