// The bridge's facility calls (`call(facility, operation, args)`): checked against the window's grants, then run
// here for what needs no window system and through the host for what does.
#pragma once

#include "commands/app_handle.hpp"
#include "lib/app_context.hpp"
#include "lib/updater/texts.hpp"
#include "lib/updater/updater_private.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tezgaro::lib {

// What only the shell can do.
class FacilityHost {
public:
    virtual ~FacilityHost() = default;
    virtual void set_fullscreen(bool on) = 0;
    virtual bool is_fullscreen() = 0;
    // Stops the services and starts the program again; this copy then ends. An error: the new copy could not be
    // started, and this one goes on.
    virtual std::expected<void, std::string> restart() = 0;
    virtual std::expected<std::filesystem::path, std::string> local_data_folder() = 0;
    // The self-update; null where this program cannot update itself (no key, or not started from an install
    // tree), and then every updater call is refused.
    virtual updater::Updater* updater() { return nullptr; }
};

// A facility of a special build (the test build's event trigger), reached like the others only through a grant.
struct ExtraFacility {
    std::string name;
    std::function<std::expected<boost::json::value, std::string>(std::string_view operation,
                                                                 const boost::json::value& args)>
        call;
};

inline constexpr std::string_view UPDATER_UNAVAILABLE = updater::text_of(updater::Refusal::unavailable);

// The call's value, or the text it is refused with.
std::expected<boost::json::value, std::string> call_facility(const AppContext& context, FacilityHost& host,
                                                             std::string_view facility, std::string_view operation,
                                                             const boost::json::value& args,
                                                             const ExtraFacility* extra = nullptr);

// The same, answered through `answer`: at once for the calls that need no wait, later and from a runtime thread
// for the updater's, which wait on the network.
void call_facility(const AppContext& context, FacilityHost& host, std::string_view facility,
                   std::string_view operation, const boost::json::value& args, const ExtraFacility* extra,
                   updater::Answer answer);

// The updater of this context's feed and key for the install tree at `install_root`, sending its progress as
// `updater-progress` events; null, with the reason on the standard error, where there is none.
std::shared_ptr<updater::Updater> make_updater(const AppContext& context,
                                               const std::optional<std::filesystem::path>& install_root,
                                               commands::AppHandle& app);

}  // namespace tezgaro::lib
