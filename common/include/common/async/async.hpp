// The async toolkit in one include.
#pragma once

#include "common/async/blocking_pool.hpp"
#include "common/async/broadcast.hpp"
#include "common/async/cancel_token.hpp"
#include "common/async/channel.hpp"
#include "common/async/clock.hpp"
#include "common/async/mutex.hpp"
#include "common/async/once_cell.hpp"
#include "common/async/rw_lock.hpp"
#include "common/async/select.hpp"
#include "common/async/task.hpp"
#include "common/async/watch.hpp"
