/*
 * Turns a failure kind into its code and finished detail text; both public functions find the row
 * by the same linear search.
 */
#include "printer/printer_error.hpp"

#include <cstdio>
#include <cstdlib>

namespace tezgaro::printer {

namespace {

const PrinterFailureRow& row_of(PrinterFailure failure) {
    for (const auto& row : PRINTER_FAILURES) {
        if (row.failure == failure) return row;
    }
    std::fprintf(stderr, "printer failure %d has no row\n", static_cast<int>(failure));
    std::abort();
}

}  // namespace

std::string_view PrinterError::code() const { return row_of(failure).code; }

PrinterError printer_error(PrinterFailure failure, std::string_view subject, std::string_view cause) {
    const PrinterFailureRow& row = row_of(failure);
    std::string detail(row.detail);
    // Only the first "{}" is filled, and before the cause is appended, so braces inside a cause
    // stay as they are. Rows without "{}" ignore the subject.
    if (const auto at = detail.find("{}"); at != std::string::npos) detail.replace(at, 2, subject);
    if (!cause.empty()) {
        detail.append(": ");
        detail.append(cause);
    }
    return PrinterError{failure, std::move(detail)};
}

}  // namespace tezgaro::printer
