/*
 * Turns a configured path into a running link with the vendor's library and reports the link's
 * state. A start takes the lock, checks the path, loads the library, looks up SetEvents and
 * registers two callbacks. A refused path, a failed load or an absent SetEvents becomes an
 * inactive status with its reason. The flag set at the end lets later starts skip the loading.
 */
#include "lib/caller_id/library.hpp"

#include "lib/caller_id/callback.hpp"
#include "lib/caller_id/path_checks_private.hpp"

#include <boost/json/object.hpp>

#include <dlfcn.h>

#include <cstdlib>
#include <system_error>

namespace tezgaro::lib::caller_id {

namespace {

CallerIdStatus active_status() { return CallerIdStatus{.supported = true, .active = true, .reason = std::nullopt}; }

CallerIdStatus inactive_status(std::string reason) {
    return CallerIdStatus{.supported = true, .active = false, .reason = std::move(reason)};
}

// The variable is missing (or no valid text): nothing says a device is attached to this system.
CallerIdStatus unsupported_status() {
    return CallerIdStatus{.supported = false, .active = false, .reason = cid_path_error_text(CidPathError::not_set)};
}

}  // namespace

boost::json::value CallerIdStatus::to_json() const {
    boost::json::object object;
    object.emplace("supported", supported);
    object.emplace("active", active);
    if (reason) {
        object.emplace("reason", *reason);
    } else {
        object.emplace("reason", nullptr);
    }
    return object;
}

CallerIdStatus CallerIdLink::start(commands::AppHandle& app, const char* configured) {
    // Deferred so that the lock is taken inside the try: a system_error from the mutex becomes an
    // inactive status instead of leaving the command.
    std::unique_lock lock(start_lock_, std::defer_lock);
    try {
        lock.lock();
    } catch (const std::system_error&) {
        return inactive_status(std::string(LOCK_UNUSABLE_TEXT));
    }
    if (started_.load()) {
        // An application after one whose exit revoked its handle.
        store_event_handle(app);
        return active_status();
    }
    return load(app, configured);
}

// Runs with start_lock_ held and started_ still false. Each early return comes before library_ and
// started_ are written, so a later start can try again.
CallerIdStatus CallerIdLink::load(commands::AppHandle& app, const char* configured) {
    if (!cid_path_set(configured)) return unsupported_status();
    auto path = check_cid_path(configured);
    if (!path) return inactive_status(cid_path_error_text(path.error()));
    void* library = ::dlopen(path->c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* error = ::dlerror();
        return inactive_status(std::string(LOAD_FAILED_PREFIX) + (error != nullptr ? error : ""));
    }
    void* set_events = ::dlsym(library, "SetEvents");
    if (set_events == nullptr) {
        ::dlclose(library);
        return inactive_status(std::string(NO_SET_EVENTS_TEXT));
    }
    // Stored before SetEvents runs, because the library may call back from its own thread as soon
    // as it has the functions.
    store_event_handle(app);
    reinterpret_cast<SetEventsFunction>(set_events)(&on_caller_id_call, &on_caller_id_idle);
    library_ = library;
    // Set last: status reads it without the lock and must not see active before SetEvents has
    // returned.
    started_.store(true);
    return active_status();
}

CallerIdStatus CallerIdLink::status(const char* configured) const {
    if (started_.load()) return active_status();
    // Only the variable's presence is tested here, so a path that start would refuse still reads
    // as not started.
    if (!cid_path_set(configured)) return unsupported_status();
    return inactive_status(std::string(NOT_STARTED_TEXT));
}

CallerIdLink& process_caller_id_link() {
    static CallerIdLink link;
    return link;
}

void attach_caller_id_bodies(commands::CommandBodies& bodies) {
    bodies.attach("caller_id_start", [](commands::CommandCall& call) -> commands::CommandResult {
        return process_caller_id_link().start(call.app, std::getenv(CIDSHOW_DLL_VARIABLE.data())).to_json();
    });
    bodies.attach("caller_id_status", [](commands::CommandCall&) -> commands::CommandResult {
        return process_caller_id_link().status(std::getenv(CIDSHOW_DLL_VARIABLE.data())).to_json();
    });
}

}  // namespace tezgaro::lib::caller_id
