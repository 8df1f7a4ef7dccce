#include "lib/secure_key/secret_service_store_private.hpp"

#include "lib/secure_key/secure_key.hpp"

#include "build_settings.hpp"

#include <libsecret/secret.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace tezgaro::lib::secure_key {

namespace {

constexpr const char* KEY_LABEL = "Tezgaro POS güvenli depolama anahtarı";
constexpr std::string_view TIMED_OUT = "Gizli bilgi hizmeti zamanında yanıt vermedi";
constexpr std::string_view NO_SESSION_BUS = "Oturum veri yolu yok (DBUS_SESSION_BUS_ADDRESS tanımlı değil)";

// Without an address or the user's bus socket GLib would launch a bus of its own, which outlives the program
// (and starts a keyring daemon on it): no bus is then a failed store.
bool session_bus_known() {
    if (const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS"); address != nullptr && *address != '\0') {
        return true;
    }
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (runtime == nullptr || *runtime == '\0') return false;
    struct stat info {};
    return ::stat((std::filesystem::path(runtime) / "bus").c_str(), &info) == 0 && S_ISSOCK(info.st_mode);
}

// Found by its two attributes whatever schema name the item carries.
const SecretSchema* key_schema() {
    static const std::string name = std::string(build_settings::IDENTIFIER) + ".SecureStorageKey";
    static const SecretSchema schema = [] {
        SecretSchema s{};
        s.name = name.c_str();
        s.flags = SECRET_SCHEMA_DONT_MATCH_NAME;
        s.attributes[0] = {"service", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[1] = {"account", SECRET_SCHEMA_ATTRIBUTE_STRING};
        s.attributes[2] = {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING};
        return s;
    }();
    return &schema;
}

struct CancellableUnref {
    void operator()(GCancellable* c) const { g_object_unref(c); }
};

// Cancels the call's GCancellable when the limit passes first; the libsecret call then returns with an error.
class CallDeadline {
public:
    CallDeadline(GCancellable* cancellable, std::chrono::milliseconds limit)
        : watcher_([this, cancellable, limit] {
              std::unique_lock lock(mutex_);
              if (!finished_.wait_for(lock, limit, [this] { return done_; })) {
                  expired_ = true;
                  g_cancellable_cancel(cancellable);
              }
          }) {}
    ~CallDeadline() { finish(); }
    CallDeadline(const CallDeadline&) = delete;
    CallDeadline& operator=(const CallDeadline&) = delete;

    // Stops the watcher; answers whether the limit had passed.
    bool finish() {
        {
            std::lock_guard lock(mutex_);
            done_ = true;
        }
        finished_.notify_one();
        if (watcher_.joinable()) watcher_.join();
        return expired_;
    }

private:
    std::mutex mutex_;
    std::condition_variable finished_;
    bool done_ = false;     // guarded by mutex_
    bool expired_ = false;  // guarded by mutex_; read after the join
    std::thread watcher_;   // last: started once the fields above exist
};

// The store's failure: the GError's text, or the time-out's when the deadline cancelled the call.
commands::CommandError keyring_error(GError* error, bool expired) {
    std::string detail = expired ? std::string(TIMED_OUT)
                                 : std::string(error != nullptr && error->message != nullptr ? error->message : "");
    if (error != nullptr) g_error_free(error);
    return secure_key_error(SecureKeyFailure::keyring, std::move(detail));
}

}  // namespace

std::expected<std::optional<std::string>, commands::CommandError> OsCredentialStore::get() {
    if (!session_bus_known())
        return std::unexpected(secure_key_error(SecureKeyFailure::keyring, std::string(NO_SESSION_BUS)));
    std::unique_ptr<GCancellable, CancellableUnref> cancellable(g_cancellable_new());
    const std::string service(build_settings::IDENTIFIER);
    const std::string account(KEY_ACCOUNT);
    GError* error = nullptr;
    CallDeadline deadline(cancellable.get(), limit_);
    gchar* secret = secret_password_lookup_sync(key_schema(), cancellable.get(), &error, "service", service.c_str(),
                                                "account", account.c_str(), nullptr);
    const bool expired = deadline.finish();
    if (error != nullptr) {
        if (secret != nullptr) secret_password_free(secret);
        return std::unexpected(keyring_error(error, expired));
    }
    if (secret == nullptr) return std::optional<std::string>();
    std::optional<std::string> text(secret);
    secret_password_free(secret);
    return text;
}

std::expected<void, commands::CommandError> OsCredentialStore::set(std::string_view key) {
    if (!session_bus_known())
        return std::unexpected(secure_key_error(SecureKeyFailure::keyring, std::string(NO_SESSION_BUS)));
    std::unique_ptr<GCancellable, CancellableUnref> cancellable(g_cancellable_new());
    const std::string service(build_settings::IDENTIFIER);
    const std::string account(KEY_ACCOUNT);
    const std::string secret(key);
    GError* error = nullptr;
    CallDeadline deadline(cancellable.get(), limit_);
    const gboolean stored = secret_password_store_sync(key_schema(), SECRET_COLLECTION_DEFAULT, KEY_LABEL,
                                                       secret.c_str(), cancellable.get(), &error, "service",
                                                       service.c_str(), "account", account.c_str(), nullptr);
    const bool expired = deadline.finish();
    if (!stored || error != nullptr) return std::unexpected(keyring_error(error, expired));
    return {};
}

}  // namespace tezgaro::lib::secure_key
