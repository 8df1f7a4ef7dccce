/*
 * Runs the key decision on a scripted store and real files in temporary folders, then compares the
 * answered key, the store's entry, the file's bytes and the log lines. Most calls go through one
 * helper that enters by the mutex-holding function and collects the log. A table walks through
 * combinations of store and file state, calling twice per row to show that the key stays the same.
 * The other tests follow recovery after an outage, file modes, the wipe, a failing unlink, eight
 * callers at once, and failures of the random source and the folder.
 */
#include "lib/secure_key/secure_key.hpp"

#include "commands/replies.hpp"
#include "common/random.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <fstream>
#include <latch>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace tezgaro::lib::secure_key {
namespace {

namespace fs = std::filesystem;
using testing::TempFolder;

// Two different texts that both pass is_key_text, so an answer shows which place it came from:
// KEY_K stands for the store's key, KEY_F for the file's.
const std::string KEY_K(64, 'a');
const std::string KEY_F = std::string(32, 'f') + std::string(32, '1');

// A credential store scripted per call: an entry (any text), a failing read or a failing write.
class ScriptedStore final : public SecureKeyStore {
public:
    // An empty optional means no entry. The tests set and read this field directly, without the
    // lock, while no other thread is in the store.
    std::optional<std::string> entry;
    bool get_fails = false;
    bool set_fails = false;
    // Counts successful writes only; a scripted failure returns before the increment.
    int sets = 0;
    std::atomic<int> inside{0};
    std::atomic<int> most_inside{0};

    std::expected<std::optional<std::string>, commands::CommandError> get() override {
        // Counted before the lock is taken, so that a second caller waiting for mutex_ would still
        // show up as being inside.
        Inside scope(*this);
        // Fails even when an entry is set, as a locked keyring that does hold a key would.
        if (get_fails) return std::unexpected(secure_key_error(SecureKeyFailure::keyring, "kilitli"));
        std::lock_guard lock(mutex_);
        return entry;
    }
    std::expected<void, commands::CommandError> set(std::string_view key) override {
        Inside scope(*this);
        if (set_fails) return std::unexpected(secure_key_error(SecureKeyFailure::keyring, "yazılamadı"));
        std::lock_guard lock(mutex_);
        ++sets;
        entry = std::string(key);
        return {};
    }

private:
    // Counts the calls in the store at once; a yield widens the window two unserialised calls would share.
    struct Inside {
        explicit Inside(ScriptedStore& s) : store(s) {
            const int now = ++store.inside;
            int seen = store.most_inside.load();
            // Raises the maximum without a lock. A failed exchange reloads seen: with now = 2 and
            // seen = 1 the loop stores 2, but if another thread has stored 3 meanwhile, seen
            // becomes 3 and the loop ends.
            while (now > seen && !store.most_inside.compare_exchange_weak(seen, now)) {}
            std::this_thread::yield();
        }
        ~Inside() { --store.inside; }
        ScriptedStore& store;
    };
    std::mutex mutex_;
};

// The system's calls with a failing unlink, as a folder the user may not change would give.
class UndeletableFiles final : public common::FileSystem {
public:
    int unlink(const char*) override {
        // The log line carries the text of this errno, "Operation not permitted", which the test
        // below compares word for word.
        errno = EPERM;
        return -1;
    }
};

struct Run {
    KeyResult result;
    std::vector<std::string> log;
};

// Goes through secure_storage_key, not the unserialised function, so that the test with several
// callers exercises the mutex. Each call has its own log; the lambda holds a reference to the
// local run, which is sound because io does not outlive this function.
Run call(SecureKeyStore& store, const fs::path& folder, common::FileSystem* files = nullptr) {
    Run run;
    KeyFileIo io{.log = [&run](std::string_view line) { run.log.emplace_back(line); }, .fs = files};
    run.result = secure_storage_key(store, folder, io);
    return run;
}

void put_file(const fs::path& folder, std::string_view bytes) {
    // The temporary stream truncates an existing file and is closed at the end of the statement,
    // so the bytes are in place before the next call reads them.
    std::ofstream(folder / KEY_FILE, std::ios::binary) << bytes;
}

std::optional<std::string> file_bytes(const fs::path& folder) {
    std::ifstream in(folder / KEY_FILE, std::ios::binary);
    // A missing file gives none and an empty one an empty string, so the two cannot be confused in
    // a comparison.
    if (!in) return std::nullopt;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The expected lines are spelled out whole instead of being built from the code's constants, and
// end in the detail text the scripted store gives.
constexpr std::string_view UNREADABLE = "[secure_key] anahtarlık okunamadı, dosya yedeği kullanılıyor: kilitli";
constexpr std::string_view DIFFER =
    "[secure_key] anahtarlık ve dosya anahtarı farklı; anahtarlık kazandı, dosya silindi (kesinti sırasında "
    "yazılan kayıtlar çözülemeyebilir)";
constexpr std::string_view NOT_MOVED =
    "[secure_key] dosya anahtarı anahtarlığa taşınamadı, dosya korunuyor: yazılamadı";
constexpr std::string_view UNWRITABLE = "[secure_key] anahtarlığa yazılamadı, dosya yedeği kullanılıyor: yazılamadı";

enum class Answer { store_key, file_key, new_key };
// What the store holds before the call: KEY_K, nothing, 63 characters, 64 upper-case letters, or
// KEY_K behind a failing read.
enum class Store { key, none, short_text, upper_text, fails };
// Neither marker is a key text, so neither can be mistaken for real contents of the store or the
// file.
constexpr std::string_view NO_FILE = "<none>";
constexpr std::string_view NEW_KEY = "<new>";

// One starting state and what must be true after a single call.
struct Row {
    std::string_view name;
    Store store;
    bool set_fails;
    // An owned string, because some rows build it from a temporary that a view would outlive. The
    // views below refer to constants or to upper_file, which live as long as the rows.
    std::string file;  // NO_FILE: none
    Answer answer;
    std::string_view store_after;  // NO_FILE: no entry; NEW_KEY: the answer
    std::string_view file_after;   // NO_FILE: gone; NEW_KEY: the answer; else these bytes
    std::vector<std::string_view> log;
};

TEST(SecureKey, EachStateOfStoreAndFileEndsAsItsRowSays) {
    // The right length in the wrong case: not a key, so it is neither answered nor wiped, and its
    // bytes must survive.
    const std::string upper_file(64, 'A');
    const std::vector<Row> rows = {
        {"store key, no file", Store::key, false, std::string(NO_FILE), Answer::store_key, KEY_K, NO_FILE, {}},
        {"store key, upper-case file untouched",
         Store::key,
         false,
         upper_file,
         Answer::store_key,
         KEY_K,
         upper_file,
         {}},
        {"store key, other file key", Store::key, false, KEY_F, Answer::store_key, KEY_K, NO_FILE, {DIFFER}},
        {"store key, same key with a line end",
         Store::key,
         false,
         KEY_K + "\r\n",
         Answer::store_key,
         KEY_K,
         NO_FILE,
         {}},
        {"no entry, file key moves in", Store::none, false, " " + KEY_F + "\n", Answer::file_key, KEY_F, NO_FILE, {}},
        {"no entry, move fails, file kept", Store::none, true, KEY_F, Answer::file_key, NO_FILE, KEY_F, {NOT_MOVED}},
        {"no entry, no file: new key in the store",
         Store::none,
         false,
         std::string(NO_FILE),
         Answer::new_key,
         NEW_KEY,
         NO_FILE,
         {}},
        {"no entry, store write fails: new key in the file",
         Store::none,
         true,
         std::string(NO_FILE),
         Answer::new_key,
         NO_FILE,
         NEW_KEY,
         {UNWRITABLE}},
        {"no entry, upper-case file stays", Store::none, false, upper_file, Answer::new_key, NEW_KEY, upper_file, {}},
        {"63-character store value replaced",
         Store::short_text,
         false,
         std::string(NO_FILE),
         Answer::new_key,
         NEW_KEY,
         NO_FILE,
         {}},
        {"upper-case store value replaced by the file key",
         Store::upper_text,
         false,
         KEY_F,
         Answer::file_key,
         KEY_F,
         NO_FILE,
         {}},
        {"store fails, file key answers", Store::fails, false, KEY_F, Answer::file_key, KEY_K, KEY_F, {UNREADABLE}},
        {"store fails, no file: new key in the file",
         Store::fails,
         false,
         std::string(NO_FILE),
         Answer::new_key,
         KEY_K,
         NEW_KEY,
         {UNREADABLE}},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        // A new folder and store for each row, so that no row sees what an earlier one left.
        TempFolder folder;
        ScriptedStore store;
        store.set_fails = row.set_fails;
        switch (row.store) {
            case Store::key:
                store.entry = KEY_K;
                break;
            case Store::none:
                break;
            case Store::short_text:
                // Dropping one of the 64 characters leaves 63, one short of a key.
                store.entry = KEY_K.substr(1);
                break;
            case Store::upper_text:
                store.entry = std::string(64, 'B');
                break;
            case Store::fails:
                store.entry = KEY_K;  // unreachable: must not be answered, nor overwritten
                store.get_fails = true;
                break;
        }
        if (row.file != NO_FILE) put_file(folder.path(), row.file);

        auto run = call(store, folder.path());
        // A failed assertion leaves the whole test, so the rows after this one are then not run.
        ASSERT_TRUE(run.result.has_value()) << run.result.error().detail;
        const std::string& key = *run.result;
        EXPECT_TRUE(is_key_text(key)) << key;
        switch (row.answer) {
            case Answer::store_key:
                EXPECT_EQ(key, KEY_K);
                break;
            case Answer::file_key:
                EXPECT_EQ(key, KEY_F);
                break;
            case Answer::new_key:
                // A new key is random, so it can only be checked for its form, above, and for
                // being neither of the known keys.
                EXPECT_NE(key, KEY_K);
                EXPECT_NE(key, KEY_F);
                break;
        }
        // NEW_KEY is replaced by the key just answered, which ties the saved copy to the answer.
        const std::string store_after = row.store_after == NEW_KEY ? key : std::string(row.store_after);
        if (row.store_after == NO_FILE) {
            EXPECT_FALSE(store.entry.has_value());
        } else {
            EXPECT_EQ(store.entry, store_after);
        }
        const std::string file_after = row.file_after == NEW_KEY ? key : std::string(row.file_after);
        if (row.file_after == NO_FILE) {
            EXPECT_FALSE(fs::exists(folder / KEY_FILE));
        } else {
            EXPECT_EQ(file_bytes(folder.path()), file_after);
        }
        // Compares the whole log, so an extra line fails the row just as a missing one does.
        EXPECT_EQ(run.log, std::vector<std::string>(row.log.begin(), row.log.end()));
        if (row.store == Store::fails) {
            EXPECT_EQ(store.sets, 0) << "the store was written after a failed read";
        }

        // The next call answers the same key, whichever road the first took.
        auto again = call(store, folder.path());
        // The scripted failures are still on. Where the store refused the new key, for example,
        // this call finds it in the file, fails to move it, and answers it all the same.
        ASSERT_TRUE(again.result.has_value());
        EXPECT_EQ(*again.result, key);
    }
}

TEST(SecureKey, TheStoreWorkingAgainTakesTheFileKeyAndTheFileGoes) {
    TempFolder folder;
    ScriptedStore store;
    store.get_fails = true;
    auto first = call(store, folder.path());
    ASSERT_TRUE(first.result.has_value());
    EXPECT_EQ(file_bytes(folder.path()), *first.result);
    // The second call of the outage must read the key back from the file instead of making
    // another.
    EXPECT_EQ(*call(store, folder.path()).result, *first.result);

    store.get_fails = false;
    auto healed = call(store, folder.path());
    ASSERT_TRUE(healed.result.has_value());
    EXPECT_EQ(*healed.result, *first.result);
    EXPECT_EQ(store.entry, *first.result);
    EXPECT_FALSE(fs::exists(folder / KEY_FILE));
    // A move into the store that succeeds is silent; only failures and differing keys are logged.
    EXPECT_TRUE(healed.log.empty());
}

TEST(SecureKey, TheKeyFileIsWrittenForItsOwnerOnlyInAFolderItsOwnerOnlyReads) {
    TempFolder root;
    // Two levels are missing, so the write has to make the parent as well as the folder itself.
    const auto folder = root / "missing" / "com.tezgaro.pos";
    ScriptedStore store;
    store.get_fails = true;
    ASSERT_TRUE(call(store, folder).result.has_value());
    struct stat info {};
    ASSERT_EQ(::stat((folder / KEY_FILE).c_str(), &info), 0);
    // The mask drops the file type and keeps the permission bits with set-user-ID, set-group-ID
    // and sticky, so none of those may be set either.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    ASSERT_EQ(::stat(folder.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 0700u);
}

TEST(SecureKey, TheWipeOverwritesTheKeyBeforeUnlinking) {
    TempFolder folder;
    put_file(folder.path(), KEY_F + "\n");
    // A second name for the same blocks shows what the wipe left in them.
    ASSERT_EQ(::link((folder / KEY_FILE).c_str(), (folder / "seen").c_str()), 0);
    ScriptedStore store;
    // The store has a different valid key, which makes the file redundant and sends the call to
    // the wipe.
    store.entry = KEY_K;
    auto run = call(store, folder.path());
    ASSERT_TRUE(run.result.has_value());
    EXPECT_EQ(*run.result, KEY_K);
    EXPECT_FALSE(fs::exists(folder / KEY_FILE));
    std::ifstream seen(folder / "seen", std::ios::binary);
    const std::string left((std::istreambuf_iterator<char>(seen)), {});
    // The file held 64 key characters and a line end, so 65 zeros show that its whole length was
    // overwritten in place; a file replaced by rename would have left the key under the second
    // name.
    EXPECT_EQ(left, std::string(65, '0'));
}

TEST(SecureKey, AKeyFileThatCannotBeDeletedIsTriedAgainAndNeverAnsweredAsAKey) {
    TempFolder folder;
    put_file(folder.path(), KEY_K);
    ScriptedStore store;
    store.entry = KEY_K;
    UndeletableFiles undeletable;
    // The file key equals the store's, so the failed unlink is the only thing to log.
    auto first = call(store, folder.path(), &undeletable);
    ASSERT_TRUE(first.result.has_value());
    EXPECT_EQ(*first.result, KEY_K);
    EXPECT_EQ(first.log, std::vector<std::string>{"[secure_key] anahtar dosyası silinemedi: Operation not permitted"});
    // The overwrite comes before the unlink, so the key is gone from the file even though the file
    // stays.
    EXPECT_EQ(file_bytes(folder.path()), std::string(64, '0'));

    // What is left is no key: with the store unreadable, it is not handed out.
    store.get_fails = true;
    auto outage = call(store, folder.path(), &undeletable);
    ASSERT_TRUE(outage.result.has_value());
    EXPECT_NE(*outage.result, std::string(64, '0'));
    // The zeros were passed over as no key, and the new key made for the outage has taken their
    // place.
    EXPECT_EQ(file_bytes(folder.path()), *outage.result);

    // Back to a store that works: the file key is deleted this time.
    put_file(folder.path(), std::string(64, '0'));
    store.get_fails = false;
    // Uses the real unlink. The zeros are not a key, so the file goes through the branch for an
    // earlier wipe, without a warning about differing keys.
    auto next = call(store, folder.path());
    ASSERT_TRUE(next.result.has_value());
    EXPECT_EQ(*next.result, KEY_K);
    EXPECT_TRUE(next.log.empty()) << next.log.front();
    EXPECT_FALSE(fs::exists(folder / KEY_FILE));
}

TEST(SecureKey, TwoFirstCallsHandOutOneKey) {
    TempFolder folder;
    ScriptedStore store;
    constexpr int CALLERS = 8;
    // Holds the threads until all eight have started, so that their calls compete for the first
    // key.
    std::latch ready(CALLERS);
    // Sized before the threads start, and each thread writes only its own element, so no lock is
    // needed. A failed call leaves its element empty, which the checks below would catch.
    std::vector<std::string> keys(CALLERS);
    std::vector<std::thread> callers;
    for (int i = 0; i < CALLERS; ++i) {
        callers.emplace_back([&, i] {
            ready.arrive_and_wait();
            auto run = call(store, folder.path());
            if (run.result) keys[i] = *run.result;
        });
    }
    for (auto& caller : callers) caller.join();
    EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()).size(), 1u);
    EXPECT_TRUE(is_key_text(keys.front()));
    EXPECT_EQ(store.entry, keys.front());
    // The first caller through the mutex writes the key; the other seven find it in the store.
    EXPECT_EQ(store.sets, 1);
    // No two calls were ever in the store together, which shows the mutex at work and not just a
    // lucky order.
    EXPECT_EQ(store.most_inside.load(), 1);
}

struct FailingRandom final : common::RandomSource {
    bool fill(std::span<unsigned char>) override { return false; }
};

TEST(SecureKey, FailuresAnswerTheirCodesAndDeleteNothing) {
    // Every code of the family is one the front end may receive.
    for (const auto& row : SECURE_KEY_CODES) EXPECT_EQ(secure_key_error(row.kind, "x").code, row.code);

    TempFolder folder;
    // An upper-case text is no key, so the call passes over the file and has to ask the random
    // source.
    put_file(folder.path(), std::string(64, 'A'));
    FailingRandom failing;
    common::RandomSource* previous = common::set_random_source(&failing);
    ScriptedStore store;
    auto run = call(store, folder.path());
    // The random source is shared by the process, so it is put back before the first assertion
    // that could leave the test.
    common::set_random_source(previous);
    ASSERT_FALSE(run.result.has_value());
    EXPECT_EQ(run.result.error().code, "secure_key_random");
    EXPECT_TRUE(run.result.error().detail.starts_with("OS CSPRNG hatası: ")) << run.result.error().detail;
    // The key is made before anything is written, so a failure there leaves the store and the file
    // as they were.
    EXPECT_FALSE(store.entry.has_value());
    EXPECT_EQ(file_bytes(folder.path()), std::string(64, 'A'));

    // The folder cannot be made where a file stands: the file road fails with the system's text.
    put_file(folder.path(), "");
    store.get_fails = true;
    // The path runs through a regular file. With the store unreadable and the random source
    // restored, making the folder is the step that fails.
    auto blocked = call(store, folder / KEY_FILE / "data");
    ASSERT_FALSE(blocked.result.has_value());
    EXPECT_EQ(blocked.result.error().code, "secure_key_file");
    EXPECT_NE(blocked.result.error().detail.find("Not a directory"), std::string::npos)
        << blocked.result.error().detail;
}

}  // namespace
}  // namespace tezgaro::lib::secure_key
