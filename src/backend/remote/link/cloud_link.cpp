/*
 * Runs a push and a pull between the hub's database and a cloud database, plus a watcher for a
 * full push. attach supplies the database, executor and registry and must come before
 * start_cloud_sync, which cancels what ran, checks the target, spawns both directions and records
 * their pids. A stop only cancels; attach and detach also wait for the cancelled tasks, found by
 * pid in the registry. The link's public methods hold mutex_ throughout, and the _locked helpers
 * expect it held.
 */
#include "backend/remote/link/cloud_link.hpp"

#include "backend/remote/header_value.hpp"
#include "backend/remote/remote_sync_url.hpp"
#include "backend/remote/remote_tasks.hpp"
#include "backend/router/status.hpp"

#include <dorvikdb/adapter_http/http_adapter.hpp>
#include <dorvikdb/server/replication_tasks.hpp>

#include <common/file.hpp>
#include <common/http_client.hpp>
#include <common/text.hpp>

#include <boost/json/object.hpp>

#include <fmt/core.h>

#include <algorithm>
#include <cstdio>
#include <thread>

namespace tezgaro::backend {

namespace {

namespace server = dorvikdb::server;

constexpr std::string_view TAG = "[DorvikDB Backend] ";
constexpr std::chrono::milliseconds CLOUD_POLL_INTERVAL{500};

// A string_view need not end in a null byte, hence the explicit length in the format.
void write_line(std::FILE* stream, std::string_view line) {
    std::fprintf(stream, "%.*s\n", static_cast<int>(line.size()), line.data());
    std::fflush(stream);
}

dorvikdb::ReplicationOptions cloud_options(common::async::Clock clock) {
    dorvikdb::ReplicationOptions options;
    options.poll_interval = CLOUD_POLL_INTERVAL;
    options.batch_size = 100;
    options.extra_count = 10;
    options.extra_flag = false;
    options.retry = true;
    options.use_checkpoints = true;
    options.clock = std::move(clock);
    return options;
}

// Every document whose id does not begin with "_design/".
boost::json::value no_design_documents() {
    return boost::json::object{
        {"_id", boost::json::object{{"$not", boost::json::object{{"$beginsWith", "_design/"}}}}}};
}

// A full push is due when the marker does not hold this version (a missing or unreadable one holds "").
bool full_push_due(const std::optional<std::filesystem::path>& folder, std::string_view version) {
    // Without a folder there is nowhere to keep the marker, so no full push is due. Otherwise the
    // trimmed text is compared: a marker of "1.4.0" and a newline matches version "1.4.0", while
    // "1.3.9" makes a full push due.
    if (!folder) return false;
    auto text = common::read_file(*folder / CLOUD_PUSH_MARKER);
    const std::string_view marked = text ? common::trim(*text) : std::string_view{};
    return marked != version;
}

}  // namespace

CloudLinkLog CloudLinkLog::standard() {
    return {.out = [](std::string_view line) { write_line(stdout, line); },
            .err = [](std::string_view line) { write_line(stderr, line); }};
}

std::expected<dorvikdb::Database, RemoteSyncError> open_remote_database(const RemoteSyncTarget& target,
                                                                        boost::asio::any_io_executor executor,
                                                                        std::optional<std::string> ca_file) {
    std::string authorization = "Bearer " + target.token;
    // The whole value is checked before it becomes a default header, so a token with a line break
    // is refused here and no client is built.
    if (!header_value_safe(authorization))
        return std::unexpected(RemoteSyncError{RemoteSyncError::Kind::TokenNotHeaderSafe, {}});
    common::http::ClientOptions options;
    options.default_headers.push_back({"authorization", std::move(authorization)});
    options.ca_file = std::move(ca_file);
    auto client = common::http::Client::create(std::move(executor), std::move(options));
    if (!client) return std::unexpected(RemoteSyncError{RemoteSyncError::Kind::ClientNotBuilt, client.error().message});
    return dorvikdb::Database(dorvikdb::http_adapter_new(target.url, std::move(*client)));
}

dorvikdb::ReplicationOptions cloud_push_options(bool full_push, common::async::Clock clock) {
    auto options = cloud_options(std::move(clock));
    options.filter = dorvikdb::ReplicationFilter{dorvikdb::ReplicationFilter::Selector{no_design_documents()}};
    if (full_push) options.since = dorvikdb::Seq(0);
    return options;
}

dorvikdb::ReplicationOptions cloud_pull_options(common::async::Clock clock) { return cloud_options(std::move(clock)); }

// Polls the registry every 50 ms for the push's task and gives up once its pid is gone. While the
// task is not idle or carries an error it keeps waiting; once idle, refusals end the watch without
// a marker, and zero pending changes write it. The arguments are taken by value because the
// coroutine outlives the call that spawned it.
boost::asio::awaitable<void> watch_full_push(server::TaskRegistry registry, dorvikdb::Database database,
                                             std::string version, std::string push_pid, uint64_t denied_baseline,
                                             std::filesystem::path marker, common::async::Clock clock,
                                             CloudLinkLog log) {
    for (bool first = true;; first = false) {
        if (!first) co_await clock.sleep_for(FULL_PUSH_CHECK_PERIOD);
        const auto task = find_task_by_pid(registry.snapshot(), push_pid);
        if (!task) co_return;  // stopped or restarted: no marker
        if (task->status != "idle" || task->last_error) continue;
        const server::CloudSyncStatus status =
            co_await read_cloud_sync_status(registry, CLOUD_REPLICATION_TARGET, database);
        if (status.docsDenied > denied_baseline || task->doc_write_failures > 0) {
            // Only refusals above the baseline count: a baseline of 3 and a total of 5 give 2. The
            // guard keeps the unsigned subtraction from wrapping when write failures alone led
            // here.
            const uint64_t denied = status.docsDenied > denied_baseline ? status.docsDenied - denied_baseline : 0;
            log.out(
                fmt::format("{}Bulut tam itmesinde ret/yazma hatası ({} ret, {} yazma hatası); "
                            "cloud-push.version yazılmadı.",
                            TAG, denied, task->doc_write_failures));
            co_return;
        }
        // An unknown count is not zero; the loop then looks again after the next pause.
        if (status.pendingChanges && *status.pendingChanges == 0) {
            if (auto written = common::write_file_atomic(marker, version); !written) {
                log.err(fmt::format("{}cloud-push.version yazılamadı: {}", TAG, written.error().text()));
            }
            co_return;
        }
    }
}

CloudLink::CloudLink(CloudLinkOptions options) : options_(std::move(options)) {}

CloudLink::~CloudLink() { detach(); }

std::optional<CloudLink::ComparedDatabases> CloudLink::compared_databases() {
    std::lock_guard lock(mutex_);
    if (!hub_ || !remote_) return std::nullopt;
    return ComparedDatabases{.local = hub_->database, .remote = *remote_};
}

// Emptying the members by exchange makes a second stop harmless. Nothing is waited for here, so a
// cancelled task may still run when this returns.
void CloudLink::stop_locked() {
    remote_.reset();
    if (auto watcher = std::exchange(watcher_, std::nullopt)) {
        watcher->cancel();
        // The watcher's coroutine holds its own Database, so its task is kept until
        // wait_stopped_locked has looked for its end.
        stopped_watchers_.push_back(std::move(*watcher));
    }
    if (auto push = std::exchange(push_, std::nullopt)) push->cancel();
    if (auto pull = std::exchange(pull_, std::nullopt)) pull->cancel();
}

void CloudLink::wait_stopped_locked() {
    if (!hub_) return;
    const auto ended = [&] {
        for (const auto& watcher : stopped_watchers_) {
            if (watcher.valid() && !watcher.ready()) return false;
        }
        const auto tasks = hub_->registry.snapshot();
        return std::none_of(tasks.begin(), tasks.end(), [&](const auto& task) { return started_.contains(task.pid); });
    };
    // Cancelling reaches the requests in flight, so this ends at once unless the pool is starved.
    const auto give_up = std::chrono::steady_clock::now() + STOPPED_TASKS_WAIT;
    // Blocks the calling thread with mutex_ held, looking every 2 ms, for about five seconds at
    // most. Both lists are cleared afterwards even if a task is still there, so a later wait does
    // not look for it again.
    while (!ended() && std::chrono::steady_clock::now() < give_up)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    started_.clear();
    stopped_watchers_.clear();
}

void CloudLink::stop_cloud_sync() {
    std::lock_guard lock(mutex_);
    stop_locked();
}

void CloudLink::attach(CloudLinkAttach attach) {
    std::lock_guard lock(mutex_);
    stop_locked();
    wait_stopped_locked();
    hub_ = std::move(attach);
}

void CloudLink::detach() {
    std::lock_guard lock(mutex_);
    stop_locked();
    wait_stopped_locked();
    // Cleared last, since the wait reads the registry through hub_.
    hub_.reset();
}

std::expected<void, RemoteSyncError> CloudLink::start_cloud_sync(std::optional<RemoteSyncTarget> target) {
    std::lock_guard lock(mutex_);
    if (!hub_) return std::unexpected(RemoteSyncError{RemoteSyncError::Kind::LocalServerMissing, {}});
    // Comes before the target is looked at, so a refused one leaves the sync stopped.
    stop_locked();
    if (!target) {
        options_.log.out(fmt::format("{}Bulut senkronu durduruldu.", TAG));
        return {};
    }
    if (auto checked = check_remote_sync_url(target->url, backend::PlainHttp::loopback_only); !checked)
        return std::unexpected(checked.error());
    auto remote = open_remote_database(*target, hub_->executor, options_.ca_file);
    if (!remote) return std::unexpected(remote.error());

    const bool full_push = full_push_due(hub_->data_folder, hub_->version);
    // stop_locked does not wait, so a cancelled push may still be in the registry. Its pid is
    // noted before the spawn, so that the watcher below follows the new push and not the old one.
    TaskPids earlier;
    find_cloud_replication_task(hub_->registry.snapshot(), earlier);
    TaskPids before;
    for (const auto& task : hub_->registry.snapshot()) before.insert(task.pid);
    // Read before the push is spawned, so that its own refusals lie above the baseline.
    const uint64_t denied_baseline = hub_->registry.summary_for(CLOUD_REPLICATION_TARGET).docsDenied;

    const server::TaskLabels push_names{std::string(CLOUD_LOCAL_NAME), std::string(CLOUD_REPLICATION_TARGET)};
    auto push = server::spawn_replication_task(hub_->executor, hub_->registry, hub_->database, *remote, push_names,
                                               cloud_push_options(full_push, options_.clock));
    // The pull writes through a handle carrying the cloud's user and role, while the push reads
    // through the plain one.
    const auto cloud_user =
        hub_->database.with_user_ctx(dorvikdb::UserCtx{std::string(CLOUD_USER_NAME), {std::string(CLOUD_USER_ROLE)}});
    const server::TaskLabels pull_names{std::string(CLOUD_REPLICATION_TARGET), std::string(CLOUD_LOCAL_NAME)};
    auto pull = server::spawn_replication_task(hub_->executor, hub_->registry, *remote, cloud_user, pull_names,
                                               cloud_pull_options(options_.clock));

    if (full_push) {
        auto started = filter_known_cloud_tasks(hub_->registry.snapshot(), earlier);
        // A push that has already left the registry gets no watcher and so no marker; the next
        // start of this version then finds a full push due again.
        if (!started.empty() && hub_->data_folder) {
            watcher_ = common::async::spawn(
                hub_->executor,
                watch_full_push(hub_->registry, hub_->database, hub_->version, started.front().pid, denied_baseline,
                                *hub_->data_folder / CLOUD_PUSH_MARKER, options_.clock, options_.log));
        }
        options_.log.out(fmt::format("{}Bulut itmesi bu sürüm için baştan karşılaştırılıyor.", TAG));
    }
    push_ = std::move(push);
    pull_ = std::move(pull);
    remote_ = std::move(*remote);
    // Pids new since the snapshot are put down to this start: with 7 before and 7, 8, 9 now, 8 and
    // 9 are added. Entries of earlier starts stay until the next wait, because their tasks may
    // still be winding down.
    for (const auto& task : hub_->registry.snapshot()) {
        if (!before.contains(task.pid)) started_.insert(task.pid);
    }
    // Neither the address nor the token goes into a log.
    options_.log.out(fmt::format("{}Bulut senkronu JWT ile kuruldu (URL ve belirteç loglanmaz).", TAG));
    return {};
}

}  // namespace tezgaro::backend
