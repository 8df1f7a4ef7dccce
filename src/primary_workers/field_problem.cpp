/*
 * Turns a field problem into its Turkish message. Kinds that carry nothing have a fixed text,
 * while those with expected values build theirs around the values. Both text functions go through
 * append_text, so a problem reads the same alone and after a path.
 */
#include "primary_workers/field_problem.hpp"

namespace tezgaro::primary_workers {

namespace {

// The leading blank parts it from the number before it, as in "3 olmalı".
constexpr std::string_view SHOULD_BE = " olmalı";

std::string_view plain_text(FieldProblem::Kind kind) {
    using K = FieldProblem::Kind;
    switch (kind) {
        case K::Empty:
            return "boş olamaz";
        case K::NotText:
            return "metin olmalı";
        case K::NotInteger:
            return "tamsayı olmalı";
        case K::NotFinite:
            return "sonlu sayı olmalı";
        case K::NotArray:
            return "dizi olmalı";
        case K::NotObject:
            return "nesne olmalı";
        case K::NotBoolean:
            return "boolean olmalı";
        case K::NotPositiveInteger:
            return "pozitif tamsayı olmalı";
        case K::NotNonNegativeInteger:
            return "negatif olmayan tamsayı olmalı";
        case K::NotPositiveNumber:
            return "pozitif sayı olmalı";
        case K::BadOperationId:
            return "8..=64 karakterlik [A-Za-z0-9_-] olmalı";
        // These need their values, so append_text handles them before it would come here. Listing
        // them instead of using a default lets the compiler warn about a kind that was added
        // without a text.
        case K::NotEqual:
        case K::NotOneOf:
        case K::NotNumber:
            break;
    }
    return {};
}

}  // namespace

// Appends and never clears, so text already in `out` stays in front.
void FieldProblem::append_text(std::string& out) const {
    switch (kind_) {
        case Kind::NotEqual:
            out.push_back('\'');
            out.append(first_);
            out.append("' olmalı");
            return;
        case Kind::NotOneOf:
            out.push_back('\'');
            out.append(first_);
            out.append("' veya '");
            out.append(second_);
            out.append("' olmalı");
            return;
        case Kind::NotNumber:
            out.append(std::to_string(number_));
            out.append(SHOULD_BE);
            return;
        default:
            out.append(plain_text(kind_));
    }
}

std::string FieldProblem::text() const {
    std::string out;
    append_text(out);
    return out;
}

std::string FieldCheckError::text() const {
    std::string out = path;
    out.push_back(' ');
    problem.append_text(out);
    return out;
}

}  // namespace tezgaro::primary_workers
