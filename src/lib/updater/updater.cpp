/*
 * Carries out the updater's operations as coroutines on the given executor. call() admits one
 * operation at a time and spawns run(), which picks check(), download() and install() by name.
 * They share two pieces of state under m_: the offer stored by the last successful check, and the
 * version whose staged file passed verification. A download needs a matching offer, and an install
 * needs that offer plus a verified file, whose signature it checks again. Failures travel as
 * Failure values or strings and end as the refusal texts given to the answer.
 */
#include "lib/updater/updater_private.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/json/object.hpp>

#include <chrono>

namespace tezgaro::lib::updater {

namespace {

namespace http = common::http;

constexpr std::chrono::seconds MANIFEST_TIMEOUT{30};
// 1 << 20 is 1048576 bytes, the most a manifest reply may hold.
constexpr size_t MAX_MANIFEST_BYTES = 1 << 20;

// Joins the message and its causes from outer to inner, e.g. "a: b: c".
std::string http_text(const http::Error& error) {
    std::string text = error.message;
    for (const auto& cause : error.causes) text.append(": ").append(cause);
    return text;
}

std::string status_text(uint16_t status) { return "HTTP " + std::to_string(status); }

boost::json::value started_payload(uint64_t length) {
    boost::json::object p;
    p["kind"] = "started";
    p["contentLength"] = length;
    return p;
}

boost::json::value chunk_payload(size_t length) {
    boost::json::object p;
    p["kind"] = "progress";
    p["chunkLength"] = length;
    return p;
}

boost::json::value finished_payload() {
    boost::json::object p;
    p["kind"] = "finished";
    return p;
}

std::unexpected<std::string> refused(Refusal refusal, std::string_view detail = {}) {
    return std::unexpected(refusal_text(refusal, detail));
}

}  // namespace

// Checks the key and the install tree up front, so an existing Updater has a parsed key and a tree
// that passed the check. The result is a shared_ptr because call() relies on shared_from_this().
std::expected<std::shared_ptr<Updater>, std::string> Updater::create(UpdaterSettings settings,
                                                                     boost::asio::any_io_executor executor,
                                                                     ProgressSink progress,
                                                                     common::async::BlockingPool* pool) {
    if (settings.pubkey.empty()) return std::unexpected(std::string("imza anahtarı ayarlanmamış"));
    auto key = parse_public_key_setting(settings.pubkey);
    if (!key) return std::unexpected("imza anahtarı okunamadı: " + key.error());
    if (auto tree = check_install_root(settings.install_root); !tree)
        return std::unexpected("kurulum ağacı yok: " + tree.error());
    return std::make_shared<Updater>(std::move(settings), *key, std::move(executor), std::move(progress), pool);
}

Updater::Updater(UpdaterSettings settings, PublicKey key, boost::asio::any_io_executor executor, ProgressSink progress,
                 common::async::BlockingPool* pool)
    : settings_(std::move(settings)),
      key_(key),
      tree_(settings_.install_root),
      executor_(std::move(executor)),
      progress_(std::move(progress)),
      pool_(pool) {}

template <typename F>
boost::asio::awaitable<std::expected<void, Failure>> Updater::blocking(F work) {
    // Without a pool the work runs on the coroutine's own thread and holds it until done.
    if (pool_ == nullptr) co_return work();
    // Two layers of result: the outer one says whether the pool ran the work, the inner one is the
    // work's own outcome.
    auto ran = co_await pool_->run(std::move(work));
    if (!ran) co_return std::unexpected(Failure{Refusal::install_failed, ran.error().text});
    co_return std::move(*ran);
}

std::expected<common::http::ClientPtr, std::string> Updater::client() {
    http::ClientOptions options;
    if (!settings_.ca_file.empty()) options.ca_file = settings_.ca_file;
    auto made = http::Client::create(executor_, std::move(options));
    if (!made) return std::unexpected(http_text(made.error()));
    return *made;
}

// A missing argument or a running operation is answered on the caller's thread before call()
// returns; other answers come from the coroutine's completion handler.
void Updater::call(std::string_view operation, const boost::json::value& args, Answer answer) {
    std::string version;
    if (operation != "check") {
        const auto* object = args.if_object();
        const auto* value = object != nullptr ? object->if_contains("version") : nullptr;
        if (value == nullptr || !value->is_string()) {
            answer(refused(Refusal::no_version_argument));
            return;
        }
        version = std::string(value->get_string());
    }
    {
        std::lock_guard lock(m_);
        if (busy_) {
            answer(refused(Refusal::busy));
            return;
        }
        // Set under the same lock as the test above, so two callers cannot both get through.
        busy_ = true;
    }
    // The operation is copied into a string because the coroutine outlives the caller's view. The
    // handler's `self` keeps the Updater alive, since run() uses a plain `this`.
    boost::asio::co_spawn(executor_, run(std::string(operation), std::move(version)),
                          [self = shared_from_this(), answer = std::move(answer)](
                              std::exception_ptr thrown, std::expected<boost::json::value, std::string> result) {
                              {
                                  // Cleared before the answer, also after an exception, so that
                                  // the receiver can start the next operation right away.
                                  std::lock_guard lock(self->m_);
                                  self->busy_ = false;
                              }
                              if (thrown) result = refused(Refusal::download_failed, "beklenmeyen hata");
                              answer(std::move(result));
                          });
}

boost::asio::awaitable<std::expected<boost::json::value, std::string>> Updater::run(std::string operation,
                                                                                    std::string version) {
    if (operation == "check") co_return co_await check();
    std::optional<Manifest> offer;
    bool verified = false;
    {
        // Copies what is needed and releases the lock before the first co_await: the coroutine may
        // resume on another thread, and a std::mutex must be unlocked by the thread that locked
        // it.
        std::lock_guard lock(m_);
        if (offer_ && offer_->version == version) offer = offer_;
        // An empty verified_ never equals a version, so no download means not verified.
        verified = verified_ == version;
    }
    if (!offer) co_return refused(Refusal::not_offered, version);
    if (operation == "download" || operation == "download_and_install") {
        auto downloaded = co_await download(*offer);
        // download() has already removed the staging by then; only the text is passed on.
        if (!downloaded) co_return std::unexpected(downloaded.error().text());
        if (operation == "download") co_return boost::json::value(nullptr);
    } else if (!verified) {
        co_return refused(Refusal::not_downloaded, version);
    }
    auto installed = co_await blocking([this, &offer] { return install(*offer); });
    if (!installed) co_return std::unexpected(installed.error().text());
    // Sent only after an install; a plain `download` returns earlier and ends without this event.
    progress_(finished_payload());
    co_return boost::json::value(nullptr);
}

// A failed check returns before the lock and keeps the previous offer. A successful one replaces
// it, and clears it when nothing newer is there.
boost::asio::awaitable<std::expected<boost::json::value, std::string>> Updater::check() {
    http::Request request{.url = feed_url(settings_.endpoint, settings_.target, settings_.arch),
                          .timeout = MANIFEST_TIMEOUT,
                          .max_reply_bytes = MAX_MANIFEST_BYTES};
    auto client = this->client();
    if (!client) co_return refused(Refusal::feed_failed, client.error());
    auto reply = co_await (*client)->async_send(std::move(request), boost::asio::use_awaitable);
    if (!reply) co_return refused(Refusal::feed_failed, http_text(reply.error()));
    std::optional<Manifest> offer;
    // Status 204 means that there is no update, so no body is parsed and the offer stays empty.
    if (reply->status != 204) {
        if (reply->status != 200) co_return refused(Refusal::feed_failed, status_text(reply->status));
        auto manifest = parse_manifest(reply->body);
        if (!manifest) co_return refused(Refusal::feed_unreadable, manifest.error());
        if (is_newer(manifest->version, settings_.installed_version)) offer = std::move(*manifest);
    }
    // Held to the end of the coroutine, so no co_await may be added below.
    std::lock_guard lock(m_);
    offer_ = offer;
    if (!offer) co_return boost::json::value(nullptr);
    boost::json::object found;
    found["version"] = offer->version;
    found["notes"] = offer->notes;
    co_return boost::json::value(std::move(found));
}

boost::asio::awaitable<std::expected<void, Failure>> Updater::download(Manifest manifest) {
    {
        std::lock_guard lock(m_);
        // Forgotten before the staged file is replaced, so a download that fails midway cannot
        // leave an old approval for an install.
        verified_.reset();
    }
    // Failures after this point go through here, so no partial or refused file stays in staging.
    const auto fail = [this](Refusal refusal, std::string detail) -> std::unexpected<Failure> {
        tree_.remove_staging();
        return std::unexpected(Failure{refusal, std::move(detail)});
    };
    auto path = tree_.staging_file(manifest.version);
    if (!path) co_return fail(Refusal::staging_failed, path.error());
    auto created = StagingFile::create(*path);
    if (!created) co_return fail(Refusal::staging_failed, created.error());
    // The sink moves away with the request, so the file and the flag are shared to stay readable
    // here afterwards.
    auto file = std::make_shared<StagingFile>(std::move(*created));
    auto write_failed = std::make_shared<bool>(false);

    progress_(started_payload(manifest.size));
    // The announced size is also the reply limit: with 307206 announced and 307207 sent, the
    // client stops with ReplyTooLarge.
    http::Request request{.url = manifest.url, .max_reply_bytes = manifest.size};
    // Straight to disk as it arrives: the download is never held whole.
    request.body_sink = [file, write_failed, progress = progress_](std::string_view piece) {
        if (!file->write(piece)) {
            *write_failed = true;
            return false;
        }
        progress(chunk_payload(piece.size()));
        return true;
    };
    auto client = this->client();
    if (!client) co_return fail(Refusal::download_failed, client.error());
    auto reply = co_await (*client)->async_send(std::move(request), boost::asio::use_awaitable);
    if (!reply) {
        // Returning false from the sink also ends as a failed request; the flag tells a disk error
        // from a network one.
        if (*write_failed) co_return fail(Refusal::staging_failed, http_text(reply.error()));
        if (reply.error().kind == http::ErrorKind::ReplyTooLarge)
            co_return fail(Refusal::too_large, std::to_string(manifest.size) + " bayt");
        co_return fail(Refusal::download_failed, http_text(reply.error()));
    }
    // Tested before the length, so a 302 with a short body is reported as HTTP 302 and not as too
    // short.
    if (reply->status != 200) co_return fail(Refusal::download_failed, status_text(reply->status));
    if (file->written() != manifest.size) {
        co_return fail(Refusal::too_short,
                       std::to_string(file->written()) + " / " + std::to_string(manifest.size) + " bayt");
    }
    // Has to come before the verification, which reads the file again by its path.
    if (auto finished = file->finish(); !finished) co_return fail(Refusal::staging_failed, finished.error());
    // The references stay valid across the wait because path and manifest live in the coroutine
    // frame.
    auto checked = co_await blocking(
        [this, &path, &manifest] { return verify_file(*path, key_, manifest.signature, manifest.version); });
    if (!checked) co_return fail(checked.error().refusal, checked.error().detail);
    std::lock_guard lock(m_);
    verified_ = manifest.version;
    co_return std::expected<void, Failure>{};
}

std::expected<void, Failure> Updater::install(const Manifest& offer) {
    // Keeps the typed failure, as the install tree hands back only a string. Without it, a bad
    // signature would be reported as install_failed.
    std::optional<Failure> refused;
    const auto check = [&](const std::filesystem::path& program) -> std::expected<void, std::string> {
        auto verified = verify_file(program, key_, offer.signature, offer.version);
        if (verified) return {};
        refused = verified.error();
        return std::unexpected(verified.error().text());
    };
    auto path = tree_.staging_file(offer.version);
    std::expected<void, std::string> installed = path ? tree_.install(*path, offer.version, check)
                                                      : std::expected<void, std::string>(std::unexpected(path.error()));
    // Runs after success and failure alike. With the staged file gone, verified_ must go too, so a
    // repeated install is refused as not downloaded.
    tree_.remove_staging();
    {
        // The lock is needed because this method may run on a pool thread.
        std::lock_guard lock(m_);
        verified_.reset();
    }
    if (refused) return std::unexpected(std::move(*refused));
    if (!installed) return std::unexpected(Failure{Refusal::install_failed, installed.error()});
    return {};
}

}  // namespace tezgaro::lib::updater
