#include "lib/facility_calls.hpp"

#include "common/try.hpp"
#include "lib/files.hpp"

#include <boost/json/object.hpp>

namespace tezgaro::app {

namespace {

using Reply = std::expected<boost::json::value, std::string>;

std::expected<std::string_view, std::string> text_argument(const boost::json::value& args, std::string_view name) {
    const auto* object = args.if_object();
    const auto* value = object ? object->if_contains(name) : nullptr;
    if (value == nullptr || !value->is_string())
        return std::unexpected("Eksik ya da metin olmayan argüman: " + std::string(name));
    return std::string_view(value->get_string());
}

Reply app_call(const AppContext& context, std::string_view operation) {
    if (operation == "name") return boost::json::value(context.config.product_name);
    if (operation == "version") return boost::json::value(context.config.version);
    if (operation == "identifier") return boost::json::value(context.config.identifier);
    return boost::json::value("deb");  // bundle_type: how this build is installed
}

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
    TRY_ASSIGN(contents, text_argument(args, "contents"));
    TRY(write_backup_text(root, path, contents));
    return boost::json::value(nullptr);
}

Reply window_call(FacilityHost& host, std::string_view operation, const boost::json::value& args) {
    if (operation == "is_fullscreen") return boost::json::value(host.is_fullscreen());
    const auto* object = args.if_object();
    const auto* on = object ? object->if_contains("fullscreen") : nullptr;
    if (on == nullptr || !on->is_bool()) return std::unexpected("Eksik ya da mantıksal olmayan argüman: fullscreen");
    host.set_fullscreen(on->get_bool());
    return boost::json::value(nullptr);
}

}  // namespace

Reply call_facility(const AppContext& context, FacilityHost& host, std::string_view facility,
                    std::string_view operation, const boost::json::value& args, const ExtraFacility* extra) {
    const auto* grant = find_grant(context.capabilities, facility, operation);
    if (grant == nullptr) return std::unexpected(refused_call_text(facility, operation));
    if (facility == "app") return app_call(context, operation);
    if (facility == "fs") return fs_call(host, operation, args);
    if (facility == "window") return window_call(host, operation, args);
    if (facility == "process") {
        TRY(host.restart());
        return boost::json::value(nullptr);
    }
    if (facility == "event") return boost::json::value(nullptr);  // listen and unlisten are the bridge's own
    if (extra != nullptr && facility == extra->name) return extra->call(operation, args);
    if (facility != "updater") return std::unexpected(refused_call_text(facility, operation));
    return std::unexpected(std::string(UPDATER_UNAVAILABLE));
}

}  // namespace tezgaro::app
