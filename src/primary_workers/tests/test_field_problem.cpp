// The texts of the schema gate's field checks, byte for byte.
#include "primary_workers/field_problem.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace {

using tezgaro::primary_workers::FieldCheckError;
using tezgaro::primary_workers::FieldProblem;
using Kind = FieldProblem::Kind;

// A kind that needs no data is given bare and converts to a FieldProblem, while the expected
// value, the two choices or the number come in through the factories not_equal, not_one_of and
// not_number. The second member of the error is the dotted path.
TEST(FieldProblem, WholeTextsOfFieldCheckErrors) {
    const std::pair<FieldCheckError, std::string_view> cases[] = {
        {{Kind::Empty, "kitchen_tickets.checkId"}, "kitchen_tickets.checkId boş olamaz"},
        {{Kind::NotText, "kitchen_tickets.tableName"}, "kitchen_tickets.tableName metin olmalı"},
        {{Kind::NotArray, "kitchen_tickets.items"}, "kitchen_tickets.items dizi olmalı"},
        {{FieldProblem::not_equal("kitchen_event"), "kitchen_events.type"},
         "kitchen_events.type 'kitchen_event' olmalı"},
        {{FieldProblem::not_one_of("POS", "QR"), "kitchen_tickets.source"},
         "kitchen_tickets.source 'POS' veya 'QR' olmalı"},
        {{FieldProblem::not_number(1), "marketplace_events.schemaVersion"},
         "marketplace_events.schemaVersion 1 olmalı"},
        {{Kind::BadOperationId, "check_events.operationId"},
         "check_events.operationId 8..=64 karakterlik [A-Za-z0-9_-] olmalı"},
        {{Kind::NotPositiveInteger, "ticket_line_added.payload.quantity"},
         "ticket_line_added.payload.quantity pozitif tamsayı olmalı"},
    };
    // The whole text is the path, one space, then the problem's own text, so the spacing is part
    // of what is compared.
    for (const auto& [error, text] : cases) EXPECT_EQ(error.text(), text);
}

// Lengths are in bytes, not characters: ş and ı take two bytes each in UTF-8. "boş olamaz" has 10
// characters and 11 bytes, "tamsayı olmalı" 14 characters and 16 bytes.
TEST(FieldProblem, PlainTextsInUtf8AndTheirByteLengths) {
    const std::pair<Kind, size_t> plain[] = {
        {Kind::Empty, 11},
        {Kind::NotText, 13},
        {Kind::NotInteger, 16},
        {Kind::NotFinite, 19},
        {Kind::NotArray, 12},
        {Kind::NotObject, 13},
        {Kind::NotBoolean, 15},
        {Kind::NotPositiveInteger, 24},
        {Kind::NotNonNegativeInteger, 32},
        {Kind::NotPositiveNumber, 21},
        {Kind::BadOperationId, 40},
    };
    for (const auto& [kind, bytes] : plain) {
        const std::string text = FieldProblem(kind).text();
        EXPECT_EQ(text.size(), bytes) << text;
        // The full stops belong to the range 8..=64, so the first is at index 1; for the other
        // kinds find gives npos.
        EXPECT_EQ(text.find('.'), kind == Kind::BadOperationId ? 1u : std::string::npos) << text;
    }
    EXPECT_EQ(FieldProblem(Kind::NotFinite).text(), "sonlu sayı olmalı");
    EXPECT_EQ(FieldProblem(Kind::NotNonNegativeInteger).text(), "negatif olmayan tamsayı olmalı");
    EXPECT_EQ(FieldProblem(Kind::NotPositiveNumber).text(), "pozitif sayı olmalı");
    EXPECT_EQ(FieldProblem(Kind::NotObject).text(), "nesne olmalı");
    EXPECT_EQ(FieldProblem(Kind::NotBoolean).text(), "boolean olmalı");
    EXPECT_EQ(FieldProblem(Kind::NotInteger).text(), "tamsayı olmalı");
}

TEST(FieldProblem, NumberWithoutGroupingOrSign) {
    // The largest uint64_t has 20 digits and must come out without separators, and without a sign
    // from a signed conversion.
    EXPECT_EQ(FieldProblem::not_number(std::numeric_limits<uint64_t>::max()).text(), "18446744073709551615 olmalı");
    EXPECT_EQ(FieldProblem::not_number(0).text(), "0 olmalı");
    // The sink receives the text after what it already holds, and nothing more.
    std::string sink = "x: ";
    // An empty choice keeps its quotes.
    FieldProblem::not_one_of("a", "").append_text(sink);
    EXPECT_EQ(sink, "x: 'a' veya '' olmalı");
}

}  // namespace
