// A compiled "$regex" pattern: Perl syntax with look-around and back-references, searched with a bound on
// backtracking so that a hostile pattern costs a bounded amount of work.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <string_view>

namespace dorvikdb {

// Backtracking steps one search may take; a search that needs more counts as no match.
inline constexpr uint32_t REGEX_MATCH_LIMIT = 1'000'000;

class Pattern {
public:
    // The engine's message when the pattern does not compile.
    static std::expected<Pattern, std::string> compile(std::string_view pattern);

    // Unanchored search; false also when the search was abandoned at the step bound.
    bool search(std::string_view subject) const;

private:
    struct Code;
    explicit Pattern(std::shared_ptr<const Code> code) : code_(std::move(code)) {}
    std::shared_ptr<const Code> code_;  // immutable once compiled; shared by copies of a selector
};

}  // namespace dorvikdb
