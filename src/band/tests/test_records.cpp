// The wristband gateway's reply.
#include "band/records.hpp"
#include "testing/record_cases.hpp"

#include <gtest/gtest.h>

namespace {

using tezgaro::band::BandCallResult;
using tezgaro::testing::check_cases;

// Each row pairs an input with the record written back, or with the error text after "error: ".
// Absent optional members come back as null. An array fills the fields by position, so "[true]"
// sets only `ok`, while zero or five elements fail on length.
TEST(BandCallResult, OkRequiredTheRestOptional) {
    // Columns count from 1 in the input: `{"result":"timeout"}` is 20 characters long, so the
    // missing `ok` is reported at its closing brace, column 20.
    check_cases<BandCallResult>({
        {R"({"ok":true,"result":"accepted","accepted_by":"band-1"})",
         R"({"ok":true,"result":"accepted","accepted_by":"band-1","error":null})"},
        {R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})",
         R"({"ok":false,"result":null,"accepted_by":null,"error":"bağlantı yok"})"},
        {"[true]", R"({"ok":true,"result":null,"accepted_by":null,"error":null})"},
        {R"([false,"timeout"])", R"({"ok":false,"result":"timeout","accepted_by":null,"error":null})"},
        {R"({"result":"timeout"})", "error: missing field `ok` at line 1 column 20"},
        {R"({"ok":"true"})", "error: invalid type: string \"true\", expected a boolean at line 1 column 12"},
        {R"({"ok":null})", "error: invalid type: null, expected a boolean at line 1 column 10"},
        {R"({"ok":true,"error":1})", "error: invalid type: integer `1`, expected a string at line 1 column 20"},
        {"[]", "error: invalid length 0, expected struct BandCallResult with 4 elements at line 1 column 2"},
        {"[true,null,null,null,null]",
         "error: invalid length 5, expected struct BandCallResult with 4 elements at line 1 column 26"},
        {R"({"ok":true,"ok":true})", "error: duplicate field `ok` at line 1 column 16"},
    });
}

}  // namespace
