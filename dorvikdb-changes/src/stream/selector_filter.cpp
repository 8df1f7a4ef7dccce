/*
 * Folds the selector of a change request into its row filter, making the read include documents
 * for matching, and tells the caller whether to strip them afterwards.
 */
#include "dorvikdb/changes/stream.hpp"

#include <dorvikdb/query/match.hpp>
#include <dorvikdb/query/selector.hpp>

namespace dorvikdb::changes {

bool install_selector_filter(ChangesOptions& options) {
    if (!options.selector) return false;
    auto parsed = parse_selector(*options.selector);
    // Cleared so that a second call does not wrap the filter again.
    options.selector.reset();
    // A selector that does not parse is not reported: its filter rejects every change.
    std::shared_ptr<const Selector> selector;
    if (parsed) selector = std::make_shared<const Selector>(std::move(*parsed));
    options.filter = std::make_shared<const ChangeFilter>(
        [previous = std::move(options.filter), selector = std::move(selector)](const ChangeRow& row) {
            // An existing filter still applies and runs first.
            if (previous && !(*previous)(row)) return false;
            return row.doc && selector && selector_matches(*selector, *row.doc);
        });
    // Must be taken before include_docs is overwritten.
    const bool strip_docs = !options.include_docs;
    options.include_docs = true;
    return strip_docs;
}

}  // namespace dorvikdb::changes
