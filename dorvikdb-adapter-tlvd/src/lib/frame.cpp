#include "frame.hpp"

namespace dorvikdb::frame {

DbError task_failed(const common::async::TaskFailure& failure) {
    return DbError::database("storage task failed: " + failure.text);
}

}  // namespace dorvikdb::frame
