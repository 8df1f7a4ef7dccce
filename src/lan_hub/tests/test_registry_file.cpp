// The hub's registry files on disk: crash-safe replacement with mode 0600, and a damaged file kept aside.
#include "common/file.hpp"
#include "lan_hub/registry_file.hpp"
#include "lan_kitchen/records.hpp"
#include "lan_terminals/records.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = common::json;
using tezgaro::lan_hub::RegistryFile;
using tezgaro::lan_terminals::Persisted;

// Each test gets a new folder, so files() and kept_aside() see just what that test put there. The
// real registry name is used because the expected file names are built from it.
class RegistryFileTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string name = (fs::temp_directory_path() / "registry_file-XXXXXX").string();
        // mkdtemp writes the chosen characters over the X's in place, so it needs a writable
        // string, and folder_ can be set only afterwards.
        ASSERT_NE(::mkdtemp(name.data()), nullptr);
        folder_ = name;
        path_ = folder_ / tezgaro::lan_terminals::FILE_NAME;
    }
    void TearDown() override { fs::remove_all(folder_); }

    void put(const std::string& bytes, fs::perms perms = fs::perms(0644)) {
        // The unnamed stream closes at the end of this statement, so the bytes are in the file
        // before its mode is set.
        std::ofstream(path_, std::ios::binary) << bytes;
        fs::permissions(path_, perms);
    }
    // The marker keeps a missing file apart from an empty one.
    std::string held() const { return common::read_file(path_).value_or("<missing>"); }
    unsigned mode() const {
        struct stat info {};
        // The mask drops the file type bits; 0 stands for a file that stat cannot find.
        return ::stat(path_.c_str(), &info) == 0 ? info.st_mode & 0777 : 0;
    }
    // Files moved aside, with what they hold.
    std::vector<std::pair<std::string, std::string>> kept_aside() const {
        std::vector<std::pair<std::string, std::string>> out;
        const std::string prefix = path_.filename().string() + ".unreadable-";
        for (const auto& entry : fs::directory_iterator(folder_)) {
            const std::string name = entry.path().filename().string();
            // Searching from position 0 backwards can match only at the start, so this is a prefix
            // test.
            if (name.rfind(prefix, 0) != 0) continue;
            // The rest must be digits, and at least one: a bare prefix would pass this check, so
            // the next one looks at the length.
            EXPECT_EQ(name.find_first_not_of("0123456789", prefix.size()), std::string::npos) << name;
            EXPECT_GT(name.size(), prefix.size()) << name;
            out.emplace_back(name, common::read_file(entry.path()).value_or(""));
        }
        return out;
    }
    // Directory order is unspecified, so comparing the whole result works only where a single file
    // is expected.
    std::vector<std::string> files() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(folder_)) out.push_back(entry.path().filename().string());
        return out;
    }

    static Persisted sample() {
        Persisted content;
        content.terminals["b"] = {.keyHash = std::string(64, 'b'), .lastSeen = 2};
        content.terminals["a"] = {.keyHash = std::string(64, 'a'), .lastSeen = 1, .appVersion = "0.1.19"};
        // Present but empty, which is not the same as absent.
        content.registered.emplace();
        return content;
    }

    fs::path folder_;
    fs::path path_;
};

TEST_F(RegistryFileTest, SavedBytesAreTheWritersWithMode0600) {
    put("{\"terminals\":{}}", fs::perms(0644));
    RegistryFile file(path_);
    ASSERT_TRUE(file.load<Persisted>());
    ASSERT_TRUE(file.save(sample()));
    EXPECT_EQ(held(), json::encode(sample()));
    EXPECT_EQ(mode(), 0600u) << "an existing 0644 file is replaced by a 0600 one";
    EXPECT_EQ(files(), std::vector<std::string>{"lan-terminals.json"});

    // A new object has to read the disk, so the check does not lean on anything the first one may
    // remember.
    auto again = RegistryFile(path_).load<Persisted>();
    ASSERT_TRUE(again);
    EXPECT_EQ(json::encode(*again), json::encode(sample()));
}

TEST_F(RegistryFileTest, MissingFileLoadsEmptyAndKeepsNothingAside) {
    RegistryFile file(path_);
    // Nothing is loaded, as with a damaged file, but here there are no bytes to keep.
    EXPECT_FALSE(file.load<Persisted>());
    ASSERT_TRUE(file.save(sample()));
    EXPECT_EQ(mode(), 0600u);
    EXPECT_TRUE(kept_aside().empty());
}

// An empty file counts as damaged, unlike a missing one, and is moved aside with its zero bytes.
TEST_F(RegistryFileTest, DamagedFileIsKeptAsideBeforeTheFirstRewrite) {
    // Torn, malformed inside, and valid JSON of the wrong shape: none of them reads as a whole.
    for (const std::string& damaged : {std::string("{\"terminals\":{\"a\":{\"keyHa"),
                                       std::string(R"({"terminals":{"a":{"keyHash":"h","lastSeen":1.5}}})"),
                                       std::string(R"({"registered":[]})"), std::string()}) {
        // Starting from an empty folder makes the count of one kept file belong to this damaged
        // text alone.
        fs::remove_all(folder_);
        fs::create_directory(folder_);
        put(damaged);
        RegistryFile file(path_);
        EXPECT_FALSE(file.load<Persisted>()) << damaged;
        EXPECT_EQ(held(), damaged) << "loading changes nothing";

        ASSERT_TRUE(file.save(sample()));
        EXPECT_EQ(held(), json::encode(sample()));
        auto aside = kept_aside();
        ASSERT_EQ(aside.size(), 1u) << damaged;
        EXPECT_EQ(aside[0].second, damaged);

        ASSERT_TRUE(file.save(Persisted{}));
        EXPECT_EQ(kept_aside().size(), 1u) << "only the first rewrite keeps the file aside";
    }
}

TEST_F(RegistryFileTest, KitchenFileTooAndAValidFileIsNotKept) {
    const fs::path kitchen_path = folder_ / tezgaro::lan_kitchen::FILE_NAME;
    std::ofstream(kitchen_path) << R"({"devices":{"k":{"name":"A","tokenHash":"g"}}})";
    RegistryFile kitchen(kitchen_path);
    EXPECT_FALSE(kitchen.load<tezgaro::lan_kitchen::Persisted>()) << "one device without pairedAt spoils the file";
    ASSERT_TRUE(kitchen.save(tezgaro::lan_kitchen::Persisted{}));
    EXPECT_EQ(common::read_file(kitchen_path).value_or(""), R"({"devices":{}})");

    put(json::encode(sample()));
    RegistryFile terminals(path_);
    ASSERT_TRUE(terminals.load<Persisted>());
    ASSERT_TRUE(terminals.save(Persisted{}));
    // kept_aside() looks for the terminals file's name, so a file kept for the kitchen registry in
    // the same folder does not count.
    EXPECT_TRUE(kept_aside().empty());
}

// Fails the rename that would keep the damaged file, or every write.
struct FailingSystem : common::FileSystem {
    bool fail_keep_aside = false;
    bool fail_writes = false;
    int rename(const char* from, const char* to) override {
        // Other renames go through, so a test can fail the keeping aside and nothing else.
        if (fail_keep_aside && std::string(to).find(".unreadable-") != std::string::npos) {
            // Callers read the cause from errno after a -1, as with the real call.
            errno = EACCES;
            return -1;
        }
        return common::FileSystem::rename(from, to);
    }
    ssize_t write(int fd, const void* data, std::size_t size) override {
        if (fail_writes) {
            errno = ENOSPC;
            return -1;
        }
        return common::FileSystem::write(fd, data, size);
    }
};

// The damaged file must be moved aside before anything is written. Going on after a failed move
// would overwrite the only copy of its bytes.
TEST_F(RegistryFileTest, FailedKeepAsideWritesNothing) {
    put("not json");
    FailingSystem system;
    system.fail_keep_aside = true;
    RegistryFile file(path_, &system);
    EXPECT_FALSE(file.load<Persisted>());
    auto saved = file.save(sample());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().operation, "rename");
    EXPECT_EQ(held(), "not json") << "a damaged registry is never replaced silently";
    EXPECT_EQ(files(), std::vector<std::string>{"lan-terminals.json"});

    // No second load is needed: the same object still keeps the damaged bytes aside before it
    // writes.
    system.fail_keep_aside = false;
    ASSERT_TRUE(file.save(sample())) << "the next save tries again";
    EXPECT_EQ(kept_aside().size(), 1u);
    EXPECT_EQ(held(), json::encode(sample()));
}

// The new bytes go to a temporary file first, so a full disk costs that file and not the registry.
// The error names the system call that failed.
TEST_F(RegistryFileTest, FailedWriteLeavesTheOldContent) {
    put(json::encode(sample()));
    FailingSystem system;
    system.fail_writes = true;
    RegistryFile file(path_, &system);
    ASSERT_TRUE(file.load<Persisted>());
    auto saved = file.save(Persisted{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().operation, "write");
    EXPECT_EQ(held(), json::encode(sample()));
    EXPECT_EQ(files(), std::vector<std::string>{"lan-terminals.json"}) << "no temporary file is left";
}

}  // namespace

namespace {

// A disk that takes each write only once the test lets it: what a slow SD card does to a save.
struct HeldDisk : common::FileSystem {
    ssize_t write(int fd, const void* data, size_t size) override {
        {
            // The lock ends with this block, so the real write runs without it. While a write
            // waits here the mutex is free, and the test can look at open and started.
            std::unique_lock lock(mutex);
            ++started;
            arrived.notify_all();
            released.wait(lock, [this] { return open; });
        }
        return common::FileSystem::write(fd, data, size);
    }
    void let_go() {
        std::lock_guard lock(mutex);
        // Stays true, so later writes pass without stopping.
        open = true;
        released.notify_all();
    }
    void wait_for_a_write() {
        std::unique_lock lock(mutex);
        // The condition also covers a write that arrived before this call, whose notification
        // nobody was waiting for.
        arrived.wait(lock, [this] { return started > 0; });
    }
    std::mutex mutex;
    std::condition_variable arrived, released;
    int started = 0;    // guarded by mutex
    bool open = false;  // guarded by mutex
};

// The first write is held at the disk while second and third are handed in. Third takes the place
// of second, so the disk sees two writes, first and third.
TEST_F(RegistryFileTest, ASaveThroughTheSaverNeverWaitsForTheDiskAndTheLatestBytesLand) {
    HeldDisk disk;
    auto saver = std::make_shared<tezgaro::lan_hub::RegistrySaver>();
    RegistryFile file(path_, &disk);
    file.save_through(saver, "[test]", "kayıt yazılamadı");
    // Should a write wait for the disk, the disk lets go after a while and the checks below say so.
    std::jthread watchdog([&](std::stop_token stop) {
        // 1000 rounds of 10 ms give about 10 seconds. The jthread's destructor requests a stop, so
        // a finished test waits for about one round at most.
        for (int i = 0; i < 1000 && !stop.stop_requested(); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        disk.let_go();
    });
    ASSERT_TRUE(file.write("first"));
    // The saver must have begun on first before second arrives; otherwise second could replace it
    // and the count of two would not hold.
    disk.wait_for_a_write();
    ASSERT_TRUE(file.write("second"));
    ASSERT_TRUE(file.write("third"));
    {
        // Needs its own block, since let_go() below takes the same mutex and would deadlock.
        std::lock_guard lock(disk.mutex);
        EXPECT_FALSE(disk.open) << "a save waited for the disk";
    }
    disk.let_go();
    // The file can be judged only once the handed-in bytes have been written.
    saver->flush();
    EXPECT_EQ(held(), "third");
    // Declared after watchdog and so released before it is joined; watchdog takes this mutex in
    // let_go() before it can end.
    std::lock_guard lock(disk.mutex);
    EXPECT_EQ(disk.started, 2) << "the bytes handed in while a write ran are written once, the latest";
}

}  // namespace
