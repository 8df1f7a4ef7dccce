// The asynchronous runtime of the application: the process's one runtime (an executor run by a few threads and
// the blocking pool). The desktop shell and the headless application both carry one.
#pragma once

#include <common/async/runtime.hpp>

namespace tezgaro::lib {

using AppRuntime = common::async::Runtime;

}  // namespace tezgaro::lib
