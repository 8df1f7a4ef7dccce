#include "backend/primary_hub_workers.hpp"

#include "commands/states.hpp"
#include "primary_workers/start.hpp"

#include <common/async/blocking_pool.hpp>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>

#include <optional>
#include <thread>

namespace tezgaro::backend {
namespace {

namespace asio = boost::asio;
using primary_workers::PrimaryWorkers;

class PrimaryHubWorkers final : public HubWorkers {
public:
    explicit PrimaryHubWorkers(HubWorkersStart start) : runner_([this] { io_.run(); }) {
        auto allowlist = start.printer_allowlist ? std::move(start.printer_allowlist)
                                                 : std::make_shared<commands::PrinterAllowlist>();
        workers_.emplace(primary_workers::start_primary_workers(
            {.runtime = {.executor = io_.get_executor()},
             .options = {.device_id = std::move(start.device_id),
                         .tenant_id = std::move(start.tenant_id),
                         .organization_id = std::move(start.organization_id),
                         .database = std::move(start.database),
                         .business_day_lock = std::move(start.business_day_lock)},
             .printer_allowlist = std::move(allowlist),
             .blocking_pool = &pool_},
            start.since));
    }

    ~PrimaryHubWorkers() override { shutdown(); }

    void shutdown() override {
        if (!workers_) return;
        workers_->shutdown();
        asio::co_spawn(io_, workers_->join(), asio::use_future).get();
        // No task holds the database any more; the set goes before the thread that ran it.
        workers_.reset();
        work_.reset();
        runner_.join();
    }

private:
    // Sends still running when the set stops finish before the pool goes.
    common::async::BlockingPool pool_;
    asio::io_context io_;
    asio::executor_work_guard<asio::io_context::executor_type> work_ = asio::make_work_guard(io_);
    std::thread runner_;
    std::optional<PrimaryWorkers> workers_;
};

}  // namespace

std::unique_ptr<HubWorkers> start_primary_hub_workers(HubWorkersStart start) {
    return std::make_unique<PrimaryHubWorkers>(std::move(start));
}

}  // namespace tezgaro::backend
