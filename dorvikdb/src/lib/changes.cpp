#include "dorvikdb/facade/database.hpp"

namespace dorvikdb {

DbResult<ChangesBatch> Database::changes(AdapterChangesOptions options) const {
    return adapter_->changes(std::move(options));
}

}  // namespace dorvikdb
