// The link to the caller-ID device through its vendor's library: checked, loaded once by the configured path,
// its callback registered once per process, never unloaded. `caller_id_start` and `caller_id_status`.
#pragma once

#include "commands/app_handle.hpp"
#include "commands/dispatch.hpp"

#include <boost/json/value.hpp>

#include <atomic>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tezgaro::lib::caller_id {

// The answer of both commands, members in this order.
struct CallerIdStatus {
    bool supported = true;  // false while no library is configured (and the link not started)
    bool active = false;
    std::optional<std::string> reason;  // null when active

    boost::json::value to_json() const;
    bool operator==(const CallerIdStatus&) const = default;
};

inline constexpr std::string_view NOT_STARTED_TEXT = "C812A başlatılmadı.";
inline constexpr std::string_view LOCK_UNUSABLE_TEXT = "C812A başlatma kilidi kullanılamıyor.";
inline constexpr std::string_view LOAD_FAILED_PREFIX = "CIDShow cid.dll yüklenemedi: ";
inline constexpr std::string_view NO_SET_EVENTS_TEXT = "CIDShow cid.dll içinde SetEvents bulunamadı.";

class CallerIdLink {
public:
    // `configured` is the variable's value as read (null when missing). A refused or failed start leaves the
    // link as it was; once started, a start answers active without touching the library. Without a configured
    // library the link is unsupported here: there is no device to link to.
    CallerIdStatus start(commands::AppHandle& app, const char* configured);
    // Without the lock: it may miss a start under way.
    CallerIdStatus status(const char* configured) const;

private:
    CallerIdStatus load(commands::AppHandle& app, const char* configured);

    std::mutex start_lock_;
    std::atomic<bool> started_{false};  // set once, under start_lock_
    void* library_ = nullptr;           // guarded by start_lock_; kept loaded once started
};

// The process's link, which the commands use.
CallerIdLink& process_caller_id_link();

// caller_id_start (with $TEZGARO_CIDSHOW_DLL) and caller_id_status, on the process's link.
void attach_caller_id_bodies(commands::CommandBodies& bodies);

}  // namespace tezgaro::lib::caller_id
