// Reads one case a line, {"selector": ..., "doc": ...}, and prints one line a case: "match", "nomatch", or
// "error <reason>" when the selector does not normalise.
#include "dorvikdb/query/match.hpp"
#include "dorvikdb/query/selector.hpp"

#include <common/json.hpp>

#include <iostream>
#include <string>

int main() {
    std::ios::sync_with_stdio(false);
    std::string line;
    common::json::ReadOptions options;
    options.max_depth = 1100;
    while (std::getline(std::cin, line)) {
        auto parsed = common::json::parse(line, options);
        if (!parsed || !parsed->is_object()) {
            std::cout << "error unreadable case\n";
            continue;
        }
        const auto& test = parsed->get_object();
        const auto* selector = test.if_contains("selector");
        const auto* doc = test.if_contains("doc");
        if (selector == nullptr || doc == nullptr) {
            std::cout << "error incomplete case\n";
            continue;
        }
        auto normalised = dorvikdb::parse_selector(*selector);
        if (!normalised) {
            std::cout << "error " << normalised.error().detail() << '\n';
            continue;
        }
        std::cout << (dorvikdb::selector_matches(*normalised, *doc) ? "match" : "nomatch") << '\n';
    }
    return 0;
}
