// Replies of Google OAuth and Calendar on the way to the reservation list: the token reply and the event
// listing with its events, read only, with the member names the services use; and the reservation the front end
// receives for each usable event.
#pragma once

#include "common/record.hpp"

#include <optional>
#include <string>
#include <vector>

namespace tezgaro::calendar {

struct GoogleTokenResponse {
    std::string access_token;  // a secret

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<GoogleTokenResponse>("GoogleTokenResponse",
                                                         required("access_token", &GoogleTokenResponse::access_token));
    }
};

// The start or the end of an event; neither text is parsed here.
struct RawEventDateTime {
    std::optional<std::string> dateTime;  // a timed event
    std::optional<std::string> date;      // an all-day event

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = RawEventDateTime;
        return common::json::record<R>("RawEventDateTime", optional("dateTime", &R::dateTime),
                                       optional("date", &R::date));
    }
};

struct RawEvent {
    std::string id;
    std::optional<std::string> status;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::optional<RawEventDateTime> start;
    std::optional<RawEventDateTime> end;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = RawEvent;
        return common::json::record<R>("RawEvent", required("id", &R::id), defaulted("status", &R::status),
                                       defaulted("summary", &R::summary), defaulted("description", &R::description),
                                       defaulted("location", &R::location), defaulted("start", &R::start),
                                       defaulted("end", &R::end));
    }
};

// Absent `items` is no events; null is refused, since a list is expected. Paging members are skipped.
struct RawEventsListResponse {
    std::vector<RawEvent> items;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        return common::json::record<RawEventsListResponse>("RawEventsListResponse",
                                                           defaulted("items", &RawEventsListResponse::items));
    }
};

// One reservation as the front end lists it: the event's texts, and its start and end as the instant of a timed
// event or the date of an all-day one. Absent texts are written as null.
struct CalendarReservation {
    std::string id;
    std::optional<std::string> summary;
    std::optional<std::string> description;
    std::optional<std::string> location;
    std::string start;
    std::string end;
    bool allDay = false;
    std::optional<std::string> status;

    static constexpr auto json_record() {
        using namespace common::json::fields;
        using R = CalendarReservation;
        return common::json::record<R>("CalendarReservation", required("id", &R::id), optional("summary", &R::summary),
                                       optional("description", &R::description), optional("location", &R::location),
                                       required("start", &R::start), required("end", &R::end),
                                       required("allDay", &R::allDay), optional("status", &R::status));
    }
};

}  // namespace tezgaro::calendar
