// The store file of the hub: staff PINs and tokens, readable by its owner alone.
#include "backend/alldata_store.hpp"
#include "testing/temp_folder.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>

namespace {

namespace backend = tezgaro::backend;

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
        auto fresh = backend::open_alldata_store(file, std::nullopt, clock);
        ASSERT_TRUE(fresh.has_value()) << fresh.error();
    }
    EXPECT_EQ(store_mode(file), 0600u) << "a new store is created for its owner alone";

    std::filesystem::permissions(file, std::filesystem::perms(0644));
    auto reopened = backend::open_alldata_store(file, std::nullopt, clock);
    ASSERT_TRUE(reopened.has_value()) << reopened.error();
    EXPECT_EQ(store_mode(file), 0600u) << "a store an older start left readable to all is mended";
}

}  // namespace
