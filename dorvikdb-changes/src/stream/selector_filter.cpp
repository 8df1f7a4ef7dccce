#include "dorvikdb/changes/stream.hpp"

namespace dorvikdb::changes {

bool install_selector_filter(ChangesOptions& options) {
    if (!options.selector) return false;
    options.selector.reset();
    return false;
}

}  // namespace dorvikdb::changes
