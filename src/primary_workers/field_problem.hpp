// What the schema gate found wrong with one member of a document, and the field-check error that names the
// member: "<path> <problem text>", as in "kitchen_tickets.checkId boş olamaz".
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace tezgaro::primary_workers {

class FieldProblem {
public:
    enum class Kind : uint8_t {
        Empty,
        NotText,
        NotInteger,
        NotFinite,
        NotArray,
        NotObject,
        NotBoolean,
        NotPositiveInteger,
        NotNonNegativeInteger,
        NotPositiveNumber,
        NotEqual,        // carries the expected text
        NotOneOf,        // carries the two allowed texts
        NotNumber,       // carries the expected number
        BadOperationId,  // 8 to 64 characters of A-Z, a-z, 0-9, '_' and '-'
    };

    // A kind that carries nothing.
    constexpr FieldProblem(Kind kind) : kind_(kind) {}

    // The expected texts are constants of the checking code, never values taken from the document.
    static constexpr FieldProblem not_equal(std::string_view expected) { return {Kind::NotEqual, expected, {}, 0}; }
    static constexpr FieldProblem not_one_of(std::string_view first, std::string_view second) {
        return {Kind::NotOneOf, first, second, 0};
    }
    static constexpr FieldProblem not_number(uint64_t expected) { return {Kind::NotNumber, {}, {}, expected}; }

    constexpr Kind kind() const { return kind_; }
    void append_text(std::string& out) const;
    std::string text() const;

private:
    constexpr FieldProblem(Kind kind, std::string_view first, std::string_view second, uint64_t number)
        : kind_(kind), first_(first), second_(second), number_(number) {}

    Kind kind_;
    std::string_view first_;
    std::string_view second_;
    uint64_t number_ = 0;
};

struct FieldCheckError {
    FieldProblem problem;
    // The logical database or event type and the member: "kitchen_events.ticketId",
    // "ticket_line_added.payload.quantity", "check_events.payload".
    std::string path;

    std::string text() const;
};

}  // namespace tezgaro::primary_workers
