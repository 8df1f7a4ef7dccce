// The dispatch rule over a ticket's events, and the reading of a printer's address.
#include "primary_workers/kitchen/dispatch_state.hpp"
#include "primary_workers/kitchen/printer_address.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>
#include <limits>
#include <string>
#include <vector>

namespace {

using namespace tezgaro::primary_workers::kitchen;

// Drives two rules through tables of cases. A ticket's events must reduce to one dispatch state,
// and a printer's address text must reduce to a host and port or to nothing. The helper ev builds
// an event from a status, an attempt and a detail, leaving every other member at its default, and
// shown turns the resulting state into one line of text, so a row needs only events and an
// expected string.
KitchenEventDoc ev(std::string status, std::optional<uint32_t> attempt = std::nullopt,
                   std::optional<std::string> detail = std::nullopt) {
    return KitchenEventDoc{.status = std::move(status), .attempt = attempt, .detail = std::move(detail)};
}

// The three alternatives start with different words, so one string comparison checks both which
// alternative is held and its numbers. An absent detail is shown as "-".
std::string shown(const DispatchState& state) {
    if (std::holds_alternative<Dispatched>(state)) return "done";
    if (const auto* pending = std::get_if<PendingDispatch>(&state)) return fmt::format("send {}", pending->attempt);
    const auto& failed = std::get<FailedDispatch>(state);
    return fmt::format("failed {} {}", failed.attempt, failed.detail.value_or("-"));
}

// Without a failure the state is attempt 1, and a DISPATCHED event settles the ticket whatever
// stands before it. Otherwise the highest failure decides: with failures 1 and 2, a resend for 1
// leaves "failed 2 b", while a resend for 2 gives "send 3".
TEST(DispatchState, OnlyAResendForTheHighestFailureSendsAgain) {
    // This is 4294967295. One more would wrap to 0 in a uint32_t, so the ticket stays failed even
    // though its resend was requested.
    constexpr uint32_t LAST = std::numeric_limits<uint32_t>::max();
    const struct {
        std::vector<KitchenEventDoc> events;
        std::string expected;
    } cases[] = {
        {{}, "send 1"},
        {{ev("PREPARING"), ev("READY"), ev("RESEND_REQUESTED", 1)}, "send 1"},
        {{ev("DISPATCH_FAILED", 1, "kapalı"), ev("DISPATCHED")}, "done"},
        {{ev("CANCELLED"), ev("DISPATCHED", 2)}, "done"},
        {{ev("DISPATCH_FAILED", 1, "a"), ev("DISPATCH_FAILED", 2, "b"), ev("RESEND_REQUESTED", 1)}, "failed 2 b"},
        {{ev("DISPATCH_FAILED", 1, "a"), ev("DISPATCH_FAILED", 2, "b"), ev("RESEND_REQUESTED", 1),
          ev("RESEND_REQUESTED", 2)},
         "send 3"},
        // Absent attempts count as the first.
        {{ev("DISPATCH_FAILED"), ev("RESEND_REQUESTED")}, "send 2"},
        {{ev("DISPATCH_FAILED", std::nullopt, "x"), ev("RESEND_REQUESTED", 1)}, "send 2"},
        // Of equal highest failures the first read gives the detail.
        {{ev("DISPATCH_FAILED", 2, "first"), ev("DISPATCH_FAILED", 1, "old"), ev("DISPATCH_FAILED", 2, "second")},
         "failed 2 first"},
        {{ev("DISPATCH_FAILED", 3)}, "failed 3 -"},
        // Statuses are exact.
        {{ev("dispatched"), ev("DISPATCH_FAILED ", 1)}, "send 1"},
        {{ev("DISPATCH_FAILED", 1), ev("resend_requested", 1)}, "failed 1 -"},
        // The last attempt number has no successor to send.
        {{ev("DISPATCH_FAILED", LAST, "z"), ev("RESEND_REQUESTED", LAST)}, fmt::format("failed {} z", LAST)},
    };
    for (const auto& c : cases) EXPECT_EQ(shown(dispatch_state(c.events)), c.expected) << c.expected;
}

// Host and port are trimmed separately, also of U+00A0 and U+3000. Port text such as "abc", "-5"
// or 70000, which exceeds 65535, gives 9100. A port of 0 is a number, so it does not fall back but
// voids the address, as an empty host does.
TEST(PrinterAddress, PortTextThatIsNoNumberFallsBackOnTheRawPort) {
    const struct {
        std::string_view text;
        std::optional<PrinterAddress> expected;
    } cases[] = {
        {"192.168.1.50", PrinterAddress{"192.168.1.50", 9100}},
        {" 192.168.1.50 : 9101 ", PrinterAddress{"192.168.1.50", 9101}},
        {"192.168.1.50:+9101", PrinterAddress{"192.168.1.50", 9101}},
        {"192.168.1.50:65535", PrinterAddress{"192.168.1.50", 65535}},
        {"192.168.1.50:abc", PrinterAddress{"192.168.1.50", 9100}},
        {"192.168.1.50:", PrinterAddress{"192.168.1.50", 9100}},
        {"192.168.1.50:+", PrinterAddress{"192.168.1.50", 9100}},
        {"192.168.1.50:-5", PrinterAddress{"192.168.1.50", 9100}},
        {"192.168.1.50:70000", PrinterAddress{"192.168.1.50", 9100}},
        {"192.168.1.50:0", std::nullopt},
        {":9100", std::nullopt},
        {"  :abc", std::nullopt},
        {"", std::nullopt},
        {" \t\u00a0", std::nullopt},
        {"\u3000kitchen-printer\u00a0", PrinterAddress{"kitchen-printer", 9100}},
        // Split at the first colon: the rest is no number.
        {"fe80::1:9100", PrinterAddress{"fe80", 9100}},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_printer_address(c.text), c.expected) << c.text;
}

TEST(PrinterAddress, TargetIsHostColonPortOrNone) {
    // Only the address varies between the checks; the printer's name never shows up in the target.
    const auto target = [](std::optional<std::string> port) {
        return printer_target(SavedPrinter{.name = "Mutfak", .device_port = std::move(port)});
    };
    EXPECT_EQ(target("  kitchen-printer  "), "kitchen-printer:9100");
    EXPECT_EQ(target("192.168.1.40"), "192.168.1.40:9100");
    EXPECT_EQ(target("10.0.0.5:abc"), "10.0.0.5:9100");
    EXPECT_EQ(target("10.0.0.5:9101"), "10.0.0.5:9101");
    EXPECT_EQ(target("10.0.0.5:0"), std::nullopt);
    EXPECT_EQ(target(":9100"), std::nullopt);
    EXPECT_EQ(target(""), std::nullopt);
    EXPECT_EQ(target(std::nullopt), std::nullopt);
}

}  // namespace
