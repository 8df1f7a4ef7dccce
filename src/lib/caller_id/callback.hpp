// The call callback the vendor's library calls for every incoming call, on a thread of its own: five UTF-16
// texts become one `caller-id-event` through the stored application handle, which the application's exit revokes.
#pragma once

#include "commands/app_handle.hpp"

#include <boost/json/object.hpp>

#include <cstddef>
#include <optional>
#include <string>

namespace tezgaro::lib::caller_id {

// What the library's SetEvents takes: the call callback and a second function, given one that does nothing.
using CallCallback = void (*)(const char16_t* device_serial, const char16_t* line, const char16_t* phone_number,
                              const char16_t* date_time, const char16_t* other);
using IdleCallback = void (*)();
using SetEventsFunction = void (*)(CallCallback on_call, IdleCallback idle);

inline constexpr std::string_view CALLER_ID_EVENT = "caller-id-event";
inline constexpr size_t MAX_TEXT_UNITS = 256;

// A null pointer gives ""; otherwise the units up to the first NUL but at most 256 (never reading further),
// ill-formed UTF-16 replaced by U+FFFD.
std::string text_from_units(const char16_t* units);

// The event's payload {deviceSerial, line, phoneNumber, dateTime, other}, untrimmed; nothing for a blank phone
// number.
std::optional<boost::json::object> caller_id_event(const char16_t* device_serial, const char16_t* line,
                                                   const char16_t* phone_number, const char16_t* date_time,
                                                   const char16_t* other);

// The handle events go through: while one is stored, it stays. The library cannot be unloaded and may call at
// any time, even while the application exits: the exit revokes the handle before the application goes.
void store_event_handle(commands::AppHandle& app);
// Forgets `app` when it is the stored handle; once it returns, no call is using it, nor will one.
void revoke_event_handle(commands::AppHandle& app);

// The call callback: the event to the stored handle; dropped when there is none. Never takes the start lock.
void on_caller_id_call(const char16_t* device_serial, const char16_t* line, const char16_t* phone_number,
                       const char16_t* date_time, const char16_t* other) noexcept;

void on_caller_id_idle() noexcept;

}  // namespace tezgaro::lib::caller_id
