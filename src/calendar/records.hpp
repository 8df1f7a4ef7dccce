// Replies of Google OAuth and Calendar on the way to the reservation list: the token reply and the event
// listing with its events. Only read; the member names are the services' own.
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

}  // namespace tezgaro::calendar
