// The self-update of the desktop program: `check` reads the feed's manifest and offers a newer version,
// `download` fetches the offered artifact into staging and verifies its signature, `install` puts what was
// verified into the install tree, `download_and_install` does both. Calls run on the runtime (they wait on the
// network) and answer once, from a runtime thread; one runs at a time.
#pragma once

#include "common/async/blocking_pool.hpp"
#include "common/http_client.hpp"
#include "lib/updater/install_tree_private.hpp"
#include "lib/updater/manifest_private.hpp"
#include "lib/updater/signature.hpp"

#include <boost/asio/any_io_executor.hpp>
#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::updater {

inline constexpr std::string_view PROGRESS_EVENT = "updater-progress";

struct UpdaterSettings {
    std::string endpoint;  // with {{target}} and {{arch}}
    std::string pubkey;    // the Base64 text of the key file
    std::string installed_version;
    std::filesystem::path install_root;
    std::string ca_file;  // empty: the system's store
    std::string target = std::string(UPDATE_TARGET);
    std::string arch = machine_arch();
};

using Answer = std::function<void(std::expected<boost::json::value, std::string>)>;
// The payload of one `updater-progress` event; called from runtime threads.
using ProgressSink = std::function<void(const boost::json::value& payload)>;

class Updater : public std::enable_shared_from_this<Updater> {
public:
    // Why there is no updater (no key, an unreadable key, no install tree), or the updater.
    // The signature check and the install run on `pool` (they read and flush files), inline when there is none.
    static std::expected<std::shared_ptr<Updater>, std::string> create(UpdaterSettings settings,
                                                                       boost::asio::any_io_executor executor,
                                                                       ProgressSink progress,
                                                                       common::async::BlockingPool* pool = nullptr);

    // `check`, `download`, `install` or `download_and_install` with their arguments; `answer` is called once.
    void call(std::string_view operation, const boost::json::value& args, Answer answer);

    Updater(UpdaterSettings settings, PublicKey key, boost::asio::any_io_executor executor, ProgressSink progress,
            common::async::BlockingPool* pool);

private:
    boost::asio::awaitable<std::expected<boost::json::value, std::string>> run(std::string operation,
                                                                               std::string version);
    boost::asio::awaitable<std::expected<boost::json::value, std::string>> check();
    boost::asio::awaitable<std::expected<void, Failure>> download(Manifest manifest);
    // Installs the staged file of the offer once its signature holds again: `download` checked it, yet the file
    // may have changed on disk since.
    std::expected<void, Failure> install(const Manifest& offer);
    // `work` on the blocking pool, or inline without one.
    template <typename F>
    boost::asio::awaitable<std::expected<void, Failure>> blocking(F work);
    // One client per call: it lives on the runtime only while the call runs, so nothing of it outlasts the runtime.
    std::expected<common::http::ClientPtr, std::string> client();

    UpdaterSettings settings_;
    PublicKey key_;
    InstallTree tree_;
    boost::asio::any_io_executor executor_;
    ProgressSink progress_;
    common::async::BlockingPool* pool_;

    std::mutex m_;
    bool busy_ = false;                    // guarded by m_
    std::optional<Manifest> offer_;        // guarded by m_: the last check's
    std::optional<std::string> verified_;  // guarded by m_: the version whose staged file passed the checks
};

}  // namespace tezgaro::lib::updater
