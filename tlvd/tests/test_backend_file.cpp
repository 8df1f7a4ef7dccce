/*
 * Tests the file-backed store from the raw file up: the lock that lets one opener in, positional
 * reads and writes, a PageStore committed and reopened on a real file, and creation through the
 * builder. lock_file takes over the descriptor it is given, and the lock lasts until the backend
 * or database holding it is destroyed. That is why the tests use inner scopes or reset() before
 * they open the same file again.
 */
#include "tree_store/cached_file.hpp"
#include "tree_store/page_store/page_manager.hpp"

#include <tlvd/db.hpp>

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <string>
#include <unistd.h>

namespace tlvd {
namespace {

struct TempPath {
    std::filesystem::path path;
    TempPath() {
        std::string tmpl = (std::filesystem::temp_directory_path() / "tlvd-backend-XXXXXX").string();
        // mkstemp writes the chosen name over the X's in the buffer, so the path can be taken from
        // it only after the call.
        const int fd = ::mkstemp(tmpl.data());
        ::close(fd);
        path = tmpl;
    }
    ~TempPath() { std::filesystem::remove(path); }
    int open_rw() const { return ::open(path.c_str(), O_RDWR | O_CLOEXEC); }
};

TEST(FileBackendLock, SecondOpenInTheSameProcessFails) {
    TempPath tmp;
    auto first = FileBackend::lock_file(tmp.open_rw());
    ASSERT_TRUE(first);
    // Kept in a variable so that it can be probed after the failed call. Separate open() calls
    // conflict here even within one process, which process-owned fcntl record locks would not
    // give.
    const int fd2 = tmp.open_rw();
    auto second = FileBackend::lock_file(fd2);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error().kind(), KvDatabaseError::Kind::AlreadyOpen);
    EXPECT_EQ(second.error().to_string(), "Database already open. Cannot acquire lock.");
    EXPECT_EQ(::fcntl(fd2, F_GETFD), -1);                            // the second opener's descriptor was closed
    ASSERT_TRUE((*first)->write(0, std::vector<uint8_t>{1, 2, 3}));  // the first opener goes on
    first->reset();
    EXPECT_TRUE(FileBackend::lock_file(tmp.open_rw()));
}

TEST(FileBackendLock, BadDescriptorIsAnIoError) {
    auto r = FileBackend::lock_file(-1);
    ASSERT_FALSE(r);
    // A failed call is reported as a storage error, so a caller can tell it from a lock that
    // another opener holds.
    EXPECT_EQ(r.error().kind(), KvDatabaseError::Kind::Storage);
    EXPECT_EQ(r.error().storage().kind(), StorageError::Kind::Io);
}

TEST(FileBackendIo, PositionalReadsWritesAndShortFiles) {
    TempPath tmp;
    auto b = FileBackend::lock_file(tmp.open_rw());
    ASSERT_TRUE(b);
    StoreBackend& f = **b;
    ASSERT_TRUE(f.set_len(8192));
    ASSERT_TRUE(f.write(4096, std::vector<uint8_t>(10, 0xAB)));
    ASSERT_TRUE(f.sync(false));
    EXPECT_EQ(*f.len(), 8192u);
    // Covers bytes 4090 to 4109: index 5 is byte 4095, a zero from set_len, and index 6 is byte
    // 4096, the first one written.
    auto r = f.read(4090, 20);
    ASSERT_TRUE(r);
    EXPECT_EQ((*r)[5], 0);
    EXPECT_EQ((*r)[6], 0xAB);
    EXPECT_TRUE(f.read(100, 0)->empty());
    // A read reaching past the end makes no progress there: an error, not an endless loop.
    auto past = f.read(8000, 400);
    ASSERT_FALSE(past);
    EXPECT_FALSE(f.read(1 << 20, 1));
    ASSERT_TRUE(f.set_len(100));
    EXPECT_EQ(*f.len(), 100u);
}

TEST(FileBackendIo, PageStoreOnARealFileSurvivesReopen) {
    TempPath tmp;
    PageStoreOptions opts;
    opts.allow_initialize = true;
    PageNumber page;
    {
        auto b = FileBackend::lock_file(tmp.open_rw());
        ASSERT_TRUE(b);
        auto store = PageStore::open(std::move(*b), opts);
        ASSERT_TRUE(store) << store.error().to_string();
        ASSERT_TRUE((*store)->mark_in_use());
        auto tracking = PageTrackingPolicy::ignore();
        {
            // The writable page is gone before the commit; only its number is kept, to be
            // committed as the root.
            auto p = (*store)->allocate(4096, tracking);
            ASSERT_TRUE(p);
            page = p->get_page_number();
            p->memory_mut()[0] = 0x42;
        }
        ASSERT_TRUE((*store)->commit(TreeRoot{page, Checksum{}, 1}, std::nullopt, std::nullopt, 1, false, true));
    }
    EXPECT_EQ(std::filesystem::file_size(tmp.path), 1589248u);
    // With initializing turned off, the open below has to find the committed store and cannot pass
    // by laying out a new one.
    opts.allow_initialize = false;
    auto b = FileBackend::lock_file(tmp.open_rw());
    ASSERT_TRUE(b);
    auto store = PageStore::open(std::move(*b), opts);
    ASSERT_TRUE(store) << store.error().to_string();
    EXPECT_FALSE((*store)->needs_repair());
    ASSERT_EQ((*store)->get_data_root()->root, page);
    EXPECT_TRUE((*store)->is_allocated(page));
    EXPECT_EQ((*store)->get_page(page)->memory()[0], 0x42);
}

TEST(StoreFileCreation, BuildsUnderAScratchNameAndPutsTheStoreInPlace) {
    char dir_template[] = "/tmp/tlvd-create-XXXXXX";
    ASSERT_NE(::mkdtemp(dir_template), nullptr);
    const std::filesystem::path dir(dir_template);
    const auto path = dir / "store.tlvd";
    const auto scratch = dir / "store.tlvd.creating";

    auto missing = KvDatabase::builder().open(path);
    ASSERT_FALSE(missing);
    // open does not create: a missing file gives ENOENT and stays missing.
    EXPECT_EQ(missing.error().storage().io_error().code, ENOENT);
    EXPECT_FALSE(std::filesystem::exists(path));

    // What a killed creation left under the scratch name does not stand in the way.
    {
        const int fd = ::open(scratch.c_str(), O_RDWR | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::write(fd, "half a store", 12), 12);
        ::close(fd);
    }
    {
        auto db = KvDatabase::builder().create(path);
        ASSERT_TRUE(db) << db.error().to_string();
        // The store now stands under its final name alone, at the same length as the one set up
        // through PageStore above.
        EXPECT_FALSE(std::filesystem::exists(scratch));
        EXPECT_EQ(std::filesystem::file_size(path), 1589248u);
        // While it is open, a second create of the same name is refused by the lock.
        auto second = KvDatabase::builder().create(path);
        ASSERT_FALSE(second);
        EXPECT_EQ(second.error().kind(), KvDatabaseError::Kind::AlreadyOpen);
    }
    EXPECT_TRUE(KvDatabase::builder().open(path));

    // An empty file of that name becomes a store the same way.
    const auto empty = dir / "empty.tlvd";
    ::close(::open(empty.c_str(), O_RDWR | O_CREAT, 0644));
    {
        auto db = KvDatabase::builder().create(empty);
        ASSERT_TRUE(db) << db.error().to_string();
    }
    EXPECT_TRUE(KvDatabase::builder().open(empty));
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tlvd
