/*
 * Answers facility calls. Each call needs a grant in the context's capabilities and is then routed
 * by facility name to the application's data, the backup files, the window, a restart, the updater
 * or one extra facility. The form with a callback passes updater calls on without waiting and
 * sends everything else through the returning form, which blocks until an updater has answered.
 * The updater itself is built here as well, and a null one means that the program does not update
 * itself.
 */
#include "lib/facility_calls.hpp"

#include "common/try.hpp"
#include "lib/files_private.hpp"

#include "build_settings.hpp"

#include <boost/json/object.hpp>

#include <cstdio>
#include <future>

namespace tezgaro::lib {

namespace {

using Reply = std::expected<boost::json::value, std::string>;

// Arguments that are no object, a missing name and a value that is no string all give the same
// error. The view points into `args`, so it must not outlive them.
std::expected<std::string_view, std::string> text_argument(const boost::json::value& args, std::string_view name) {
    const auto* object = args.if_object();
    const auto* value = object ? object->if_contains(name) : nullptr;
    if (value == nullptr || !value->is_string())
        return std::unexpected("Eksik ya da metin olmayan argüman: " + std::string(name));
    return std::string_view(value->get_string());
}

// Has no error branch: an operation other than the three named ones gets the bundle type. Which
// operations arrive here is decided by the grant check in `call_facility`.
Reply app_call(const AppContext& context, std::string_view operation) {
    if (operation == "name") return boost::json::value(context.config.product_name);
    if (operation == "version") return boost::json::value(context.config.version);
    if (operation == "identifier") return boost::json::value(context.config.identifier);
    return boost::json::value("deb");  // bundle_type: how this build is installed
}

// The folder and the path are needed by every operation and are fetched first; a failure of either
// ends the call with its text.
Reply fs_call(FacilityHost& host, std::string_view operation, const boost::json::value& args) {
    TRY_ASSIGN(folder, host.local_data_folder());
    const auto root = folder / BACKUPS_FOLDER;
    TRY_ASSIGN(path, text_argument(args, "path"));
    if (operation == "exists") {
        TRY_ASSIGN(found, backup_exists(root, path));
        return boost::json::value(found);
    }
    if (operation == "read_text_file") {
        TRY_ASSIGN(text, read_backup_text(root, path));
        return boost::json::value(text);
    }
    // Whatever is neither of the two operations above is a write, so a new granted operation needs
    // its branch before this line. `contents` is asked for only here because the other two come
    // without it.
    TRY_ASSIGN(contents, text_argument(args, "contents"));
    TRY(write_backup_text(root, path, contents));
    return boost::json::value(nullptr);
}

Reply window_call(FacilityHost& host, std::string_view operation, const boost::json::value& args) {
    if (operation == "is_fullscreen") return boost::json::value(host.is_fullscreen());
    const auto* object = args.if_object();
    const auto* on = object ? object->if_contains("fullscreen") : nullptr;
    // Only a real boolean is accepted; 1 or "true" gives the error and leaves the window as it is.
    if (on == nullptr || !on->is_bool()) return std::unexpected("Eksik ya da mantıksal olmayan argüman: fullscreen");
    host.set_fullscreen(on->get_bool());
    return boost::json::value(nullptr);
}

}  // namespace

void call_facility(const AppContext& context, FacilityHost& host, std::string_view facility,
                   std::string_view operation, const boost::json::value& args, const ExtraFacility* extra,
                   updater::Answer answer) {
    // The grant is checked here too, since this branch never reaches the check in the other form.
    // An updater call without a grant falls through and gets its refusal there.
    if (facility == "updater" && find_grant(context.capabilities, facility, operation) != nullptr) {
        if (auto* updater = host.updater()) {
            // `answer` is moved into the updater, which may use it after this function has
            // returned.
            updater->call(operation, args, std::move(answer));
        } else {
            answer(std::unexpected(std::string(UPDATER_UNAVAILABLE)));
        }
        return;
    }
    answer(call_facility(context, host, facility, operation, args, extra));
}

Reply call_facility(const AppContext& context, FacilityHost& host, std::string_view facility,
                    std::string_view operation, const boost::json::value& args, const ExtraFacility* extra) {
    // Comes before any routing, so a call without a grant has no effect on the host.
    const auto* grant = find_grant(context.capabilities, facility, operation);
    if (grant == nullptr) return std::unexpected(refused_call_text(facility, operation));
    if (facility == "updater" && host.updater() != nullptr) {
        // Waits for the answer: for callers that may wait, never the window's thread.
        std::promise<Reply> answered;
        auto future = answered.get_future();
        // The callback refers to the local promise, so this frame has to stay until the answer is
        // in, which `get` sees to. An answer given at once, inside `call`, works as well.
        host.updater()->call(operation, args, [&answered](Reply reply) { answered.set_value(std::move(reply)); });
        return future.get();
    }
    if (facility == "app") return app_call(context, operation);
    if (facility == "fs") return fs_call(host, operation, args);
    if (facility == "window") return window_call(host, operation, args);
    if (facility == "process") {
        // A failed restart returns its error text from here; the null reply is for success only.
        TRY(host.restart());
        return boost::json::value(nullptr);
    }
    if (facility == "event") return boost::json::value(nullptr);  // listen and unlisten are the bridge's own
    // Tried after the built-in names, so an extra facility called "fs" would never be reached.
    if (extra != nullptr && facility == extra->name) return extra->call(operation, args);
    // A grant alone is not enough: a facility that nobody here serves gets the same refusal as one
    // without a grant. What is left after this line is the updater on a host that has none.
    if (facility != "updater") return std::unexpected(refused_call_text(facility, operation));
    return std::unexpected(std::string(UPDATER_UNAVAILABLE));
}

std::shared_ptr<updater::Updater> make_updater(const AppContext& context,
                                               const std::optional<std::filesystem::path>& install_root,
                                               commands::AppHandle& app) {
    const auto& settings = context.facilities;
    // The usual cases of a program that does not update itself, not worth a line.
    if (!install_root || settings.update_pubkey.empty()) return nullptr;
    // The progress callback keeps a reference to `app`, and the updater is given its executor and
    // blocking pool, so `app` must outlive the updater.
    auto made = updater::Updater::create(
        updater::UpdaterSettings{.endpoint = settings.update_endpoint,
                                 .pubkey = settings.update_pubkey,
                                 .installed_version = std::string(build_settings::APP_VERSION),
                                 .install_root = *install_root,
                                 .ca_file = settings.update_ca_file},
        app.executor(), [&app](const boost::json::value& payload) { app.emit(updater::PROGRESS_EVENT, payload); },
        &app.blocking_pool());
    // Install root and key were there, so self-update was expected and the reason goes to stderr.
    // The program goes on without an updater.
    if (!made) {
        std::fprintf(stderr, "[Updater] no self-update: %s\n", made.error().c_str());
        return nullptr;
    }
    return *made;
}

}  // namespace tezgaro::lib
