// Store files opened through the entry points: creation, the whole-file lock against a second
// handle in this process and in another process, and the errors of a missing or empty file.
#include <tlvd/db.hpp>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

namespace tlvd {
namespace db_lock_test {

// Compared with the whole to_string() text, for create and open alike and also inside a child
// process, so rewording the error breaks both lock tests.
constexpr std::string_view LOCKED = "Database already open. Cannot acquire lock.";

// Gives each test its own new directory, so fixed names such as a.tlvd cannot meet a file left by
// another test or run.
class DbFiles : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the generated name over the X characters, so this has to be a writable
        // array and not a pointer to a literal.
        char dir_template[] = "/tmp/tlvd-lock-XXXXXX";
        ASSERT_NE(mkdtemp(dir_template), nullptr);
        dir_ = dir_template;
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }
    std::filesystem::path dir_;
};

KvDatabaseBuilder small() {
    KvDatabaseBuilder b;
    b.set_cache_size(4 << 20);
    return b;
}

// Writes one key in a transaction of its own. A failure to begin, open the table, insert or commit
// comes back as false, so the caller can assert on the single result.
bool put(const KvDatabase& db, std::string_view key) {
    auto w = db.begin_write();
    if (!w) return false;
    {
        // The table handle lives only in this block and is destroyed before commit is called.
        auto t = w->open_table_str("t");
        if (!t || !t->insert(key, "v")) return false;
    }
    return w->commit().has_value();
}

// Runs `body` in a child process and gives its exit code.
template <class F>
int in_child(F body) {
    const pid_t pid = fork();
    // The child leaves through _exit, so it runs no exit handlers or static destructors and does
    // not flush stdio buffers copied from the parent. A child ended by a signal gives -1, which
    // cannot pass for the expected 0.
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(DbFiles, SecondHandleInThisProcessIsRefused) {
    const auto path = dir_ / "a.tlvd";
    auto first = small().create(path);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    auto second = small().create(path);
    ASSERT_FALSE(second.has_value());
    EXPECT_EQ(second.error().to_string(), LOCKED);
    auto third = small().open(path);
    ASSERT_FALSE(third.has_value());
    EXPECT_EQ(third.error().to_string(), LOCKED);
    // The two refused attempts must leave the first handle able to write and commit.
    EXPECT_TRUE(put(*first, "still works"));
    // The lock has to go with close() itself, because `first` is still in scope when the file is
    // opened again.
    first->close();
    auto again = small().open(path);
    ASSERT_TRUE(again.has_value()) << again.error().to_string();
}

TEST_F(DbFiles, SecondProcessIsRefusedWhileTheFileIsOpen) {
    const auto path = dir_ / "b.tlvd";
    {
        auto db = small().create(path);
        ASSERT_TRUE(db.has_value());
        ASSERT_TRUE(put(*db, "parent"));
        // A gtest failure recorded in the child would stay in the child's memory, so the verdict
        // travels as the exit code: 0 only if open failed with exactly the lock message.
        EXPECT_EQ(in_child([&] {
                      auto other = small().open(path);
                      return !other && other.error().to_string() == LOCKED ? 0 : 1;
                  }),
                  0);
    }
    // The parent's handle was destroyed at the end of the block above without a close() call, so
    // this also checks that destruction releases the lock. Exit code 1 means the open was still
    // refused, 2 that the committed key was not found.
    EXPECT_EQ(in_child([&] {
                  auto other = small().open(path);
                  if (!other) return 1;
                  auto r = other->begin_read();
                  auto t = r->open_table_str("t");
                  return t && t->get("parent") && *t->get("parent") ? 0 : 2;
              }),
              0);
}

TEST_F(DbFiles, MissingAndEmptyFiles) {
    const auto missing = dir_ / "missing.tlvd";
    auto opened = small().open(missing);
    ASSERT_FALSE(opened.has_value());
    EXPECT_EQ(opened.error().to_string(), "I/O error: No such file or directory");
    EXPECT_FALSE(std::filesystem::exists(missing));

    const auto empty = dir_ / "empty.tlvd";
    std::ofstream(empty).close();
    auto not_initialised = small().open(empty);
    ASSERT_FALSE(not_initialised.has_value());
    EXPECT_EQ(not_initialised.error().to_string(), "I/O error: invalid data");
    // The failed open must not have begun to format the file.
    EXPECT_EQ(std::filesystem::file_size(empty), 0u);

    // Unlike open, create accepts an existing file of length zero and turns it into a usable
    // store.
    auto created = KvDatabase::create(empty);
    ASSERT_TRUE(created.has_value()) << created.error().to_string();
    EXPECT_TRUE(put(*created, "k"));
    created->close();
    auto fresh = KvDatabase::create(dir_ / "new.tlvd");
    ASSERT_TRUE(fresh.has_value());
}

}  // namespace db_lock_test
}  // namespace tlvd
