// The printer payload read from the command argument.
#include "common/json.hpp"
#include "printer/send_payload.hpp"
#include "testing/value_cases.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using namespace tezgaro;
using tezgaro::testing::check_value_cases;

// The table pairs an input with the JSON of the payload it gives, or with the error text. Numbers
// are not converted: 9100.0 is refused as a port though it is whole, and 70000 or 256 is an error
// instead of being cut to 16 or 8 bits. An object may leave out `port`, which comes back as null,
// and the extra member `copies` is dropped. The array form goes by position and needs three
// elements, so two and four both fail, with different messages.
TEST(CommandArgumentRecords, PrinterPayload) {
    check_value_cases<printer::PrinterSendPayload>({
        {R"({"ip":"192.0.2.7","bytes":[27,64,10]})", R"({"ip":"192.0.2.7","port":null,"bytes":[27,64,10]})"},
        {R"({"ip":"p","port":null,"bytes":[],"copies":3})", R"({"ip":"p","port":null,"bytes":[]})"},
        {R"({"ip":"p","port":9100,"bytes":[0,255]})", R"({"ip":"p","port":9100,"bytes":[0,255]})"},
        {R"(["p",null,[27]])", R"({"ip":"p","port":null,"bytes":[27]})"},
        {R"({"ip":"p","port":70000,"bytes":[]})", "error: invalid value: integer `70000`, expected u16"},
        {R"({"ip":"p","port":-1,"bytes":[]})", "error: invalid value: integer `-1`, expected u16"},
        {R"({"ip":"p","port":9100.0,"bytes":[]})", "error: invalid type: floating point `9100.0`, expected u16"},
        {R"({"ip":"p","bytes":[1,256]})", "error: invalid value: integer `256`, expected u8"},
        {R"({"ip":"p","bytes":[-1]})", "error: invalid value: integer `-1`, expected u8"},
        {R"({"ip":"p","bytes":[1.5]})", "error: invalid type: floating point `1.5`, expected u8"},
        {R"({"ip":"p","bytes":"G0AK"})", "error: invalid type: string \"G0AK\", expected a sequence"},
        {R"({"ip":"p","bytes":null})", "error: invalid type: null, expected a sequence"},
        {R"({"bytes":[]})", "error: missing field `ip`"},
        {R"(["p",9100])", "error: invalid length 2, expected struct PrinterSendPayload with 3 elements"},
        {R"(["p1",null,[27],1])", "error: invalid length 4, expected fewer elements in array"},
        {"null", "error: invalid type: null, expected struct PrinterSendPayload"},
    });
}

TEST(CommandArgumentRecords, PrinterPayloadByItsNamedReader) {
    auto payload = printer::read_printer_send_payload(*common::json::parse(R"({"ip":"p","bytes":[27,64]})"));
    // ASSERT ends the test on a failed read, so the lines below do not dereference an empty
    // result.
    ASSERT_TRUE(payload);
    EXPECT_EQ(payload->bytes, (std::vector<uint8_t>{27, 64}));
    EXPECT_FALSE(payload->port);
}

}  // namespace
