// The kitchen display registry's selection of the devices it keeps from its file.
#include "lan_kitchen/selections_private.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace tezgaro::lan_kitchen;

// Hash lengths 63, 65 and 0 surround the one that passes, and a single space counts as an id
// because it is not empty.
TEST(KitchenSelections, RetainValidKitchenDevices) {
    const struct {
        std::string id, token_hash;
        bool kept;
    } cases[] = {
        {"kds-lan-0123456789abcdef", std::string(64, 'a'), true},
        {"kds-lan-1", std::string(64, '?'), true},  // only the length counts
        {"kds-lan-2", std::string(63, 'a'), false},
        {"kds-lan-3", std::string(65, 'a'), false},
        {"kds-lan-4", "", false},
        {"", std::string(64, 'a'), false},
        {" ", std::string(64, 'a'), true},
    };
    Devices devices;
    std::vector<std::string> expected;
    for (const auto& c : cases) {
        devices[c.id] = {.name = "n", .tokenHash = c.token_hash, .pairedAt = 1, .lastSeen = 2};
        if (c.kept) expected.push_back(c.id);
    }
    // The map iterates by id, so the expected ids are sorted to match; the space comes first.
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> kept;
    // The map is moved in and must not be used afterwards. A lastSeen of 2, not the default 0,
    // shows that records pass through unchanged.
    for (const auto& [id, record] : retain_valid_kitchen_devices(std::move(devices))) {
        kept.push_back(id);
        EXPECT_EQ(record.lastSeen, 2);
    }
    EXPECT_EQ(kept, expected);
}

}  // namespace
