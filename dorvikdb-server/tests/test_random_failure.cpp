// A failed system random source: the routes that hand out fresh ids answer an error and keep serving.
#include "support.hpp"

#include "auth/auth.hpp"

#include <common/random.hpp>

#include <gtest/gtest.h>

namespace dorvikdb::server {
namespace {

using testing::error_of;
using testing::TestApp;

struct DrySource : common::RandomSource {
    bool fill(std::span<unsigned char>) override { return false; }
};

// The dry source put in place once the server is up (opening its database draws an id too), until the end
// of the test.
struct RandomFails : ::testing::Test {
    void dry_up() { previous = common::set_random_source(&dry); }
    ~RandomFails() override { common::set_random_source(previous); }
    DrySource dry;
    common::RandomSource* previous = nullptr;
};

TEST_F(RandomFails, UuidsAnswerAnErrorNotAnAbort) {
    TestApp t;
    dry_up();
    const Reply refused = t.call("GET", "/_uuids?count=3");
    EXPECT_EQ(refused.status, 500);
    EXPECT_EQ(error_of(refused), "internal_server_error: database error: the system random source failed");
    EXPECT_EQ(t.call("GET", "/_uuids?count=0").status, 200);  // no id asked, none needed
    common::set_random_source(previous);
    EXPECT_EQ(t.call("GET", "/_uuids").status, 200);
}

TEST_F(RandomFails, LoginAnswersAnErrorAndStoresNoSession) {
    ServerConfig config = testing::alldata_config();
    config.admin = AdminCredentials{"boss", "s3cret"};
    TestApp t(config);
    dry_up();
    const Reply refused = t.send("POST", "/_session", R"({"name":"boss","password":"s3cret"})");
    EXPECT_EQ(refused.status, 500);
    EXPECT_FALSE(refused.headers.get("Set-Cookie"));
    EXPECT_EQ(t.app->state().auth()->session_count(), 0u);
}

}  // namespace
}  // namespace dorvikdb::server
