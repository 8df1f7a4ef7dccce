// The store file of the hub: staff PINs and tokens, readable by its owner alone.
#include "backend/alldata_store.hpp"
#include "testing/temp_folder.hpp"

#include <pos_guard/guard.hpp>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

namespace backend = tezgaro::backend;

// Masking with 07777 drops the file type bits and keeps the permission, set-id and sticky bits, so
// a comparison with 0600 fails on one extra bit. A failed stat is noted without ending the test,
// and the zeroed struct then gives 0.
mode_t store_mode(const std::filesystem::path& file) {
    struct stat st{};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

TEST(AlldataStore, TheStoreIsTheOwnersAloneWhetherNewOrLeftReadableBefore) {
    tezgaro::testing::TempFolder folder;
    const auto file = folder / std::string(backend::STORE_FILE);
    const auto clock = common::async::Clock::steady();
    {
        // The inner scope ends this store before the file's mode is changed and the file is opened
        // a second time.
        auto fresh = backend::open_alldata_store(file, std::nullopt, clock);
        ASSERT_TRUE(fresh.has_value()) << fresh.error();
    }
    EXPECT_EQ(store_mode(file), 0600u) << "a new store is created for its owner alone";

    // 0644 lets group and others read; the reopen has to take both bits away again.
    std::filesystem::permissions(file, std::filesystem::perms(0644));
    auto reopened = backend::open_alldata_store(file, std::nullopt, clock);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(store_mode(file), 0600u) << "a store an older start left readable to all is mended";
}

TEST(AlldataStore, AHubWithoutWorkersHasTheGuardsIndexBuiltBeforeItsFirstWrite) {
    tezgaro::testing::TempFolder folder;
    const auto file = folder / std::string(backend::STORE_FILE);
    const auto clock = common::async::Clock::steady();
    auto store = backend::open_alldata_store(file, "T1", clock);
    ASSERT_TRUE(store.has_value()) << store.error();
    const auto guard = pos_guard::registered_guard(*store);
    ASSERT_NE(guard, nullptr);
    // Waiting first keeps the next check from depending on how far the index build has got.
    guard->wait_check_index_warm();
    EXPECT_TRUE(guard->check_index_built()) << "built at the start, with nothing written";
    guard->reset();
    EXPECT_FALSE(guard->check_index_built()) << "a reset drops it";
}

}  // namespace
