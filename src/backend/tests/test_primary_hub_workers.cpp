#include "backend/primary_hub_workers.hpp"

#include "primary_workers/mod.hpp"

#include <common/async/blocking_pool.hpp>
#include <dorvikdb/testing/store.hpp>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>

#include <gtest/gtest.h>

#include <future>
#include <thread>

namespace tezgaro::backend {
namespace {

namespace asio = boost::asio;

// The set given the application's runtime starts its tasks there and nowhere else, and its stop ends every one
// of them: the runtime then runs out of work and its thread returns.
TEST(PrimaryHubWorkers, RunOnTheRuntimeTheyAreGivenAndEndThereWhenStopped) {
    asio::io_context io;
    common::async::BlockingPool pool;
    auto database = primary_workers::open_guarded_store(dorvikdb::testing::memory_adapter(), "tenant-1");
    ASSERT_TRUE(dorvikdb::testing::run(database.put("order-1", boost::json::object{{"total", 1}})).has_value());
    const auto holders_before = database.adapter().use_count();

    auto workers = start_primary_hub_workers({.device_id = "KASA-1",
                                              .tenant_id = "tenant-1",
                                              .database = database,
                                              .business_day_lock = std::make_shared<pos_guard::BusinessDayLock>(),
                                              .since = dorvikdb::Seq(0),
                                              .runtime = {.executor = io.get_executor(), .blocking_pool = &pool}});
    // Nothing has run the runtime yet: the set's start left its tasks waiting there.
    EXPECT_GT(io.poll(), 0U);
    EXPECT_GT(database.adapter().use_count(), holders_before);

    io.restart();
    auto work = asio::make_work_guard(io);
    std::thread runner([&io] { io.run(); });
    std::promise<void> ended;
    workers->stop([&ended] { ended.set_value(); });
    workers.reset();
    ended.get_future().wait();
    work.reset();
    runner.join();  // returns only once no task of the set is left on the runtime
    EXPECT_EQ(database.adapter().use_count(), holders_before);
}

}  // namespace
}  // namespace tezgaro::backend
