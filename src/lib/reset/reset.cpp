/*
 * Runs a reset as one sequence under the service mutex: stop the services, learn whether the store
 * is still held, quarantine it if asked, purge old quarantined files, remove the role's entries
 * and make an empty pouch folder. A step that fails ends the reset with an "app_data" error and
 * does not undo the steps before it, so a later reset goes on with what is left. attach_reset_body
 * binds this sequence to the command, with one set of dependencies shared by its calls.
 */
#include "lib/reset/reset.hpp"

#include "lib/primary_service/service_mutex.hpp"
#include "lib/quarantine.hpp"
#include "lib/reset/canonical_entries_private.hpp"
#include "lib/reset/quarantine_store_private.hpp"

#include "commands/replies.hpp"
#include "common/time.hpp"

#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

namespace tezgaro::lib::reset {

namespace {

constexpr std::string_view RESET_CODE = "app_data";
constexpr std::string_view STARTING = "[Reset App Data] Servisler durduruluyor ve kanonik veri klasörü temizleniyor...";
constexpr std::string_view QUARANTINED = "[Reset App Data] Kasa deposu karantinaya alındı: ";
constexpr std::string_view DONE = "[Reset App Data] Kanonik veri klasörü sıfırlandı: ";
constexpr std::string_view FOLDER_UNRESOLVED = "Uygulama veri klasörü çözülemedi: ";
constexpr std::string_view POUCH_NOT_MADE = "pouch-data yeniden oluşturulamadı: ";

void standard_output_line(std::string_view line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

std::unexpected<commands::CommandError> reset_failure(std::string detail) {
    return std::unexpected(commands::CommandError{std::string(commands::error_code(RESET_CODE)), std::move(detail)});
}

}  // namespace

commands::CommandResult reset_app_data(commands::AppHandle& app, bool quarantine, const ResetDeps& deps) {
    const auto log = [&deps](std::string_view line) { deps.log ? deps.log(line) : standard_output_line(line); };
    log(STARTING);
    std::lock_guard serial(primary_service::service_mutex());
    primary_service::stop_services_serialised(app, deps.hub.stop);
    auto folder = app.app_data_dir();
    if (!folder) return reset_failure(std::string(FOLDER_UNRESOLVED) + folder.error().text);
    // Linux lets a file that is still open be moved and deleted; the reset must not do that to the store.
    const bool store_held = deps.hub.store_released && !deps.hub.store_released(*folder);
    // One reading serves both the new file's stamp and the purge, so the store moved a moment ago
    // has age 0 there and is kept.
    const int64_t now = common::now_ms();

    // This has to come before the removal, which deletes the store as its first entry.
    if (quarantine) {
        auto moved = quarantine_store(*folder, now, {.store_held = store_held});
        if (!moved) return reset_failure(moved.error().text());
        // The inner optional is empty when there was no store: nothing is logged and the reset
        // goes on.
        if (*moved) log(std::string(QUARANTINED) + (*moved)->string());
    }
    purge_quarantine(*folder, now);
    // After a rename the store is simply missing here and is skipped; after a copy this deletes
    // the original. Without a quarantine, this is where a held store stops the reset.
    if (auto removed = remove_canonical_files(*folder, {.store_held = store_held}); !removed) {
        return reset_failure(removed.error().text());
    }
    // Where the shell has one folder for both, the local one is the same path and was just done.
    if (auto local = app.app_local_data_dir(); local && *local != *folder) {
        if (auto removed = remove_canonical_files(*local); !removed) return reset_failure(removed.error().text());
    }
    // The removal took pouch-data with its content; it is made again, empty, in the main folder
    // only, even if it was not there before.
    std::error_code made;
    std::filesystem::create_directories(*folder / POUCH_FOLDER, made);
    if (made) return reset_failure(std::string(POUCH_NOT_MADE) + made.message());
    log(std::string(DONE) + folder->string());
    return boost::json::value(nullptr);
}

void attach_reset_body(commands::CommandBodies& bodies, lan_hub::LanHubBackend hub) {
    // The attached body keeps the dependencies alive through its captured pointer, since they are
    // used long after this function has returned.
    auto deps = std::make_shared<const ResetDeps>(ResetDeps{.hub = std::move(hub), .log = {}});
    bodies.attach("reset_app_data", [deps](commands::CommandCall& call) -> commands::CommandResult {
        // A missing argument and an explicit null both arrive as an empty optional and mean no
        // quarantine.
        const auto& quarantine = call.args.get<std::optional<bool>>(0);
        return reset_app_data(call.app, quarantine.value_or(false), *deps);
    });
}

}  // namespace tezgaro::lib::reset
