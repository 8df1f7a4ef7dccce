// The telemetry relay target read from the command argument.
#include "lan_telemetry/relay_target.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_value_cases;

// Each pair holds the argument's JSON and then either the record written back or the error text.
// Absent members come back as null, which shows that absent and null read alike. `["b"]` is read
// by position, and `[]` fails because `baseUrl` has no default.
TEST(TelemetryRelayTarget, ReadFromTheCommandArgument) {
    check_value_cases<lan_telemetry::TelemetryRelayTarget>({
        {R"({"baseUrl":"https://t","tenant":null,"device":"d"})",
         R"({"baseUrl":"https://t","tenant":null,"location":null,"device":"d"})"},
        {R"(["b"])", R"({"baseUrl":"b","tenant":null,"location":null,"device":null})"},
        {"[]", "error: invalid length 0, expected struct TelemetryRelayTarget with 4 elements"},
        {R"({"tenant":"t"})", "error: missing field `baseUrl`"},
        {R"({"baseUrl":"b","location":3})", "error: invalid type: integer `3`, expected a string"},
        {"1.5", "error: invalid type: floating point `1.5`, expected struct TelemetryRelayTarget"},
    });
}

}  // namespace
