// The memory adapter of dorvikdb_core_testing, and the runner these tests drive coroutines with.
#pragma once

#include <dorvikdb/testing/memory_adapter.hpp>

#include "common/testing/coroutines.hpp"

#include <boost/asio/use_future.hpp>

namespace dorvikdb::testing {

using common::testing::run;

}  // namespace dorvikdb::testing
