/*
 * Runs the calendar command as two HTTP exchanges in sequence: a signed assertion is traded for an
 * access token, and that token then authorises the event listing. Both go through one fetch
 * template, which turns a failed exchange, a non-2xx status or an unreadable body into a command
 * error worded by the text table of that exchange. Events that come back are reduced to
 * reservations and encoded as JSON. The first failure ends the call, so the events request is sent
 * only once a token is there.
 */
#include "calendar/reservations.hpp"

#include "calendar/assertion.hpp"
#include "commands/replies.hpp"
#include "common/record.hpp"
#include "common/try.hpp"

#include <array>
#include <vector>

namespace tezgaro::calendar {

namespace asio = boost::asio;
using commands::CommandError;
using inpos::ExchangeStep;

namespace {

// Contains colons, so it is percent-encoded when placed in the form body.
constexpr std::string_view GRANT_TYPE = "urn:ietf:params:oauth:grant-type:jwt-bearer";

// The texts of a failed exchange, by step; the non-2xx and unreadable-record texts follow.
struct StepTexts {
    // Error code for the failures of this exchange, except at the client step, which
    // exchange_error reports as `calendar_client`.
    std::string_view code;
    std::string_view client;
    std::string_view send;
    std::string_view read;
    std::string_view status;  // before " (HTTP n): " and the body
    // Followed by the decoder's own message when a 2xx body does not fit the record.
    std::string_view parse;
};
constexpr StepTexts TOKEN_TEXTS = {"calendar_token",
                                   "Google Takvim HTTP istemcisi oluşturulamadı",
                                   "Google token servisine ulaşılamadı",
                                   "Google token yanıtı okunamadı",
                                   "Google token isteği başarısız",
                                   "Google token yanıtı ayrıştırılamadı"};
constexpr StepTexts EVENTS_TEXTS = {"calendar_events",
                                    "Google Takvim HTTP istemcisi oluşturulamadı",
                                    "Google Takvim servisine ulaşılamadı",
                                    "Google Takvim yanıtı okunamadı",
                                    "Google Takvim isteği başarısız",
                                    "Google Takvim yanıtı ayrıştırılamadı"};

CommandError error_of(std::string_view code, std::string_view lead, std::string_view text) {
    return CommandError{std::string(commands::error_code(code)), std::string(lead) + ": " + std::string(text)};
}

// Maps the step at which the exchange stopped to its text. `read` leaves the switch for the return
// below it, which also gives the function a result for a value outside the cases.
CommandError exchange_error(const StepTexts& texts, const inpos::ExchangeFailure& failure) {
    switch (failure.step) {
        case ExchangeStep::client:
            return error_of("calendar_client", texts.client, failure.text);
        case ExchangeStep::send:
            return error_of(texts.code, texts.send, failure.text);
        case ExchangeStep::read:
            break;
    }
    return error_of(texts.code, texts.read, failure.text);
}

// A 3xx status that reaches this test counts as a failure, just like 4xx and 5xx.
bool success(uint16_t status) { return status >= 200 && status <= 299; }

// Sends and reads the reply as T: the step's error on a failed exchange, a non-2xx status or an unreadable body.
template <class T>
asio::awaitable<std::expected<T, CommandError>> fetch(const inpos::OutsideServiceOptions& options,
                                                      const StepTexts& texts, common::http::Request request,
                                                      std::string& failed_status) {
    // `options`, `texts` and `failed_status` are references used across this suspension, so
    // callers must keep them alive until the coroutine ends; both callers do so by awaiting it at
    // once.
    auto reply = co_await inpos::exchange_text(options, std::move(request));
    if (!reply) co_return std::unexpected(exchange_error(texts, reply.error()));
    if (!success(reply->status)) {
        // Set only here, so a non-empty value tells the caller that the service answered with a
        // refusal. A 403 on the listing with body "x" gives "Google Takvim isteği başarısız (HTTP
        // 403): x".
        failed_status = std::string(texts.status) + " (HTTP " + std::to_string(reply->status) + "): " + reply->text;
        co_return std::unexpected(CommandError{std::string(commands::error_code(texts.code)), failed_status});
    }
    auto record = common::json::decode<T>(reply->text);
    if (!record) co_return std::unexpected(error_of(texts.code, texts.parse, record.error().text()));
    co_return std::move(*record);
}

// Steps 2 to 5 of a call: the token URI, the assertion and the token request.
asio::awaitable<std::expected<std::string, CommandError>> access_token(const CalendarOptions& options,
                                                                       const GoogleServiceAccountInput& account) {
    // Comes first so that a rejected address ends the call before the key is read or anything is
    // sent to it.
    CO_TRY_ASSIGN(token_url, validate_google_token_uri(account.tokenUri));
    // The clock is read through the options for each call, so a fixed `now` yields fixed iat and
    // exp claims.
    CO_TRY_ASSIGN(assertion, build_service_account_assertion(account, options.now()));
    common::http::Request request{
        .method = "POST",
        .url = token_url,
        .headers = {{"Content-Type", "application/x-www-form-urlencoded"}},
        .body = "grant_type=" + inpos::percent_encode(GRANT_TYPE) + "&assertion=" + inpos::percent_encode(assertion)};
    // The separate status text isn't needed here: the same text is the detail of the returned
    // error, which the caller logs.
    std::string ignored;
    CO_TRY_ASSIGN(token,
                  co_await fetch<GoogleTokenResponse>(options.service, TOKEN_TEXTS, std::move(request), ignored));
    co_return std::move(token.access_token);
}

}  // namespace

// A start with dateTime and an end with only a date still make a reservation, and allDay is then
// true, since one date is enough to set it.
std::optional<CalendarReservation> reservation_from_raw_event(const RawEvent& event) {
    // The instant of a timed start or end, else its date; none when it has neither.
    struct Taken {
        std::string text;
        bool date = false;
    };
    const auto take = [](const std::optional<RawEventDateTime>& time) -> std::optional<Taken> {
        if (!time) return std::nullopt;
        // dateTime wins when both members are present, so such an event counts as timed.
        if (time->dateTime) return Taken{*time->dateTime, false};
        if (time->date) return Taken{*time->date, true};
        return std::nullopt;
    };
    const auto start = take(event.start);
    if (!start) return std::nullopt;
    const auto end = take(event.end);
    // Both ends are needed: an event with a start but no end is left out, not given a guessed end.
    if (!end) return std::nullopt;
    return CalendarReservation{event.id,    event.summary, event.description,        event.location,
                               start->text, end->text,     start->date || end->date, event.status};
}

// Encoding matters for the times as well as the id: the plus sign in an offset such as +03:00
// would be read as a space in a query. Google accepts orderBy=startTime only along with
// singleEvents=true, so the two belong together. Nothing sorts the events afterwards, so the list
// keeps the order of the reply.
std::string events_url(std::string_view calendar_id, std::string_view time_min, std::string_view time_max) {
    return "https://" + std::string(GOOGLE_API_HOST) + "/calendar/v3/calendars/" + inpos::percent_encode(calendar_id) +
        "/events?timeMin=" + inpos::percent_encode(time_min) + "&timeMax=" + inpos::percent_encode(time_max) +
        "&singleEvents=true&orderBy=startTime";
}

// The texts and the account are taken by value because the coroutine uses them after suspending,
// when the caller's own may be gone. `options` is a reference and must outlive the call.
asio::awaitable<commands::CommandResult> calendar_list_reservations(const CalendarOptions& options,
                                                                    std::string calendar_id,
                                                                    GoogleServiceAccountInput account,
                                                                    std::string time_min, std::string time_max) {
    const inpos::ServiceLog& log = options.service.log;
    // Identifies the account by its e-mail; the private key must stay out of this line.
    log.info("[Calendar] rezervasyonlar isteniyor — calendarId=" + calendar_id +
             ", clientEmail=" + account.clientEmail + ", timeMin=" + time_min + ", timeMax=" + time_max);
    auto token = co_await access_token(options, account);
    if (!token) {
        // Logged before the error is moved into the result, which would leave its detail
        // unspecified.
        log.failure("[Calendar] access token alınamadı: " + token.error().detail);
        co_return std::unexpected(std::move(token.error()));
    }
    common::http::Request request{.method = "GET",
                                  .url = events_url(calendar_id, time_min, time_max),
                                  .headers = {{"Authorization", "Bearer " + *token}}};
    std::string failed_status;
    auto events =
        co_await fetch<RawEventsListResponse>(options.service, EVENTS_TEXTS, std::move(request), failed_status);
    if (!events) {
        // Only a non-2xx reply fills the text, so a failed exchange or an unreadable body is
        // returned without this line.
        if (!failed_status.empty()) log.failure("[Calendar] events.list BAŞARISIZ: " + failed_status);
        co_return std::unexpected(std::move(events.error()));
    }
    std::vector<CalendarReservation> reservations;
    for (const auto& event : events->items) {
        // An unusable event is skipped without failing the call. With three events, one of them
        // lacking an end, two are returned and the success line counts 2.
        if (auto reservation = reservation_from_raw_event(event)) reservations.push_back(std::move(*reservation));
    }
    log.info("[Calendar] events.list BAŞARILI (" + std::to_string(reservations.size()) + " rezervasyon)");
    // No usable events is a success with an empty list.
    co_return common::json::encode_value(reservations);
}

void attach_calendar_bodies(commands::CommandBodies& bodies, std::shared_ptr<const CalendarOptions> options) {
    // The lambda shares ownership of the options but hands the coroutine only a reference, so the
    // lambda has to stay alive while a call runs. Arguments are fetched by position: calendar id,
    // account, window start, window end; swapping the two times would still compile.
    bodies.attach_async("calendar_list_reservations", [options](commands::CommandCall call) {
        return calendar_list_reservations(*options, call.args.get<std::string>(0),
                                          call.args.get<GoogleServiceAccountInput>(1), call.args.get<std::string>(2),
                                          call.args.get<std::string>(3));
    });
}

}  // namespace tezgaro::calendar
