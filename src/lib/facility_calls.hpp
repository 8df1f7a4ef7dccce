// The bridge's facility calls (`call(facility, operation, args)`): checked against the window's grants, then run
// here for what needs no window system and through the host for what does.
#pragma once

#include "lib/app_context.hpp"

#include <boost/json/value.hpp>

#include <expected>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace tezgaro::app {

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
};

// A facility of a special build (the test build's event trigger), reached like the others only through a grant.
struct ExtraFacility {
    std::string name;
    std::function<std::expected<boost::json::value, std::string>(std::string_view operation,
                                                                 const boost::json::value& args)>
        call;
};

inline constexpr std::string_view UPDATER_UNAVAILABLE = "Güncelleme bu sürümde kullanılamıyor";

// The call's value, or the text it is refused with.
std::expected<boost::json::value, std::string> call_facility(const AppContext& context, FacilityHost& host,
                                                             std::string_view facility, std::string_view operation,
                                                             const boost::json::value& args,
                                                             const ExtraFacility* extra = nullptr);

}  // namespace tezgaro::app
