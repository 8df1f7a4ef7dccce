// The hub's replication of `alldata` with the restaurant's cloud database: a push of every document but the
// design documents, a pull under the cloud's own user, and, on the first start of a version, a push from the
// beginning whose clean end is remembered in `cloud-push.version`.
#pragma once

#include "backend/remote/ca_file.hpp"
#include "backend/remote/remote_sync_error.hpp"
#include "backend/remote/remote_sync_target.hpp"
#include "backend/remote/remote_tasks.hpp"
#include "lan_hub/lan_server.hpp"

#include <dorvikdb/facade/database.hpp>
#include <dorvikdb/replication/replication.hpp>
#include <dorvikdb/server/tasks.hpp>

#include <common/async/cancel_token.hpp>
#include <common/async/clock.hpp>
#include <common/async/task.hpp>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tezgaro::backend {

inline constexpr std::string_view CLOUD_PUSH_MARKER = "cloud-push.version";
inline constexpr std::string_view CLOUD_LOCAL_NAME = "alldata";
inline constexpr std::string_view CLOUD_USER_NAME = "tezgaro-cloud";
inline constexpr std::string_view CLOUD_USER_ROLE = "tezgaro:cloud";
inline constexpr std::chrono::milliseconds FULL_PUSH_CHECK_PERIOD{50};
// How long a hub stop waits for the cancelled replications to end.
inline constexpr std::chrono::seconds STOPPED_TASKS_WAIT{5};

// Where the link writes its lines: standard output and standard error unless a test listens.
struct CloudLinkLog {
    std::function<void(std::string_view line)> out;
    std::function<void(std::string_view line)> err;
    static CloudLinkLog standard();
};

// The cloud database behind the target's address, its requests carrying "Bearer <token>": codes 4 and 5.
std::expected<dorvikdb::Database, RemoteSyncError> open_remote_database(const RemoteSyncTarget& target,
                                                                        boost::asio::any_io_executor executor,
                                                                        std::optional<std::string> ca_file = {});

// The options of the two directions; the push's `since` is 0 when a full push is due.
dorvikdb::ReplicationOptions cloud_push_options(bool full_push, common::async::Clock clock);
dorvikdb::ReplicationOptions cloud_pull_options(common::async::Clock clock);

// Follows the push `push_pid` until it ends, is refused something, or has nothing left to send; only then does
// `marker` get the version.
boost::asio::awaitable<void> watch_full_push(dorvikdb::server::TaskRegistry registry, dorvikdb::Database database,
                                             std::string version, std::string push_pid, uint64_t denied_baseline,
                                             std::filesystem::path marker, common::async::Clock clock,
                                             CloudLinkLog log);

// What a hub start gives the link.
struct CloudLinkAttach {
    // Where the replications and the watcher run: the process's runtime, outliving the link's tasks.
    boost::asio::any_io_executor executor;
    dorvikdb::Database database;
    std::optional<std::filesystem::path> data_folder;
    std::string version;
    dorvikdb::server::TaskRegistry registry;
};

struct CloudLinkOptions {
    common::async::Clock clock = common::async::Clock::steady();
    CloudLinkLog log = CloudLinkLog::standard();
    std::optional<std::string> ca_file = ca_file_from_environment();  // a test CA trusted in place of the system's
};

class CloudLink final : public lan_hub::CloudReplication {
public:
    explicit CloudLink(CloudLinkOptions options = {});
    ~CloudLink() override;
    CloudLink(const CloudLink&) = delete;
    CloudLink& operator=(const CloudLink&) = delete;

    // `alldata` and the cloud's database while a sync runs, for a check that the cloud holds everything.
    struct ComparedDatabases {
        dorvikdb::Database local;
        dorvikdb::Database remote;
    };
    std::optional<ComparedDatabases> compared_databases();

    // Stops, then an absent target stays stopped and a target replaces what ran. Never waits on the network.
    std::expected<void, RemoteSyncError> start_cloud_sync(std::optional<RemoteSyncTarget> target) override;
    // Watcher, push, pull; the tasks' records stay as the replications leave them.
    void stop_cloud_sync();
    // The hub start: stops and takes the new database, folder, version and registry.
    void attach(CloudLinkAttach attach);
    // The hub stop: stops, waits (a bounded while) until the stopped tasks have let go of the database, and
    // forgets it, so the next start on the folder finds the store free.
    void detach();

private:
    void stop_locked();
    void wait_stopped_locked();

    CloudLinkOptions options_;
    std::mutex mutex_;
    std::optional<CloudLinkAttach> hub_;                // guarded by mutex_
    std::optional<common::async::CancelToken> push_;    // guarded by mutex_
    std::optional<common::async::CancelToken> pull_;    // guarded by mutex_
    std::optional<common::async::Task<void>> watcher_;  // guarded by mutex_
    std::optional<dorvikdb::Database> remote_;          // guarded by mutex_: the running sync's cloud database
    // guarded by mutex_: what the starts since the last wait began, which a stop waits for
    TaskPids started_;
    std::vector<common::async::Task<void>> stopped_watchers_;
};

}  // namespace tezgaro::backend
