// calendar_list_reservations: signs in as the service account (JWT-bearer grant), lists the calendar's events in
// the window (first page, single events by start time) and turns each usable event into a reservation. Nothing
// is kept: every call signs in again, and the key and the token are dropped with the call.
#pragma once

#include "calendar/records.hpp"
#include "calendar/service_account.hpp"
#include "commands/dispatch.hpp"
#include "inpos/client.hpp"

#include <boost/asio/awaitable.hpp>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tezgaro::calendar {

// The reservation of an event, or none for an event without a usable start or end.
std::optional<CalendarReservation> reservation_from_raw_event(const RawEvent& event);

// The events URL of the calendar for the window, every value percent-encoded.
std::string events_url(std::string_view calendar_id, std::string_view time_min, std::string_view time_max);

struct CalendarOptions {
    inpos::OutsideServiceOptions service;
    std::function<std::chrono::system_clock::time_point()> now = [] { return std::chrono::system_clock::now(); };
};

boost::asio::awaitable<commands::CommandResult> calendar_list_reservations(const CalendarOptions& options,
                                                                           std::string calendar_id,
                                                                           GoogleServiceAccountInput account,
                                                                           std::string time_min, std::string time_max);

void attach_calendar_bodies(commands::CommandBodies& bodies, std::shared_ptr<const CalendarOptions> options);

}  // namespace tezgaro::calendar
