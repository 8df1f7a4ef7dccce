// The async toolkit in one include: what Asio lacks for the storage adapter, the change feeds, the remote
// adapter, replication and the business-day guard.
//
//   Mutex          FIFO mutex; try_lock; a cancelled waiter leaves the queue
//   RwLock         fair read-write lock over 2^29-1 permits; a cancelled waiter hands on what it collected
//   make_channel   bounded MPSC channel; senders wait for room, try without waiting, see the receiver go
//   Broadcast*     bounded broadcast; per-receiver cursor, lag reported with the number skipped
//   Watch*         latest value with versions; receivers wait for a newer one
//   CancelToken    shared cancellation flag with any number of waiters
//   OnceCell       filled at most once; one filler at a time, a failed filler leaves it empty
//   select         first of several events; losing branches take nothing
//   Task / spawn   a spawned coroutine whose result waits in a handle (a select branch that lives on)
//   Clock          real or virtual time; Interval for periodic ticks; run_in_virtual_time for tests
//   BlockingPool   growable pool for blocking work; completions come back on the caller's executor
//
// Rules for callers:
// - Coroutines take their parameters by value (handles such as RwLock, CancelToken, Clock and Sender are
//   cheap to copy); a coroutine that keeps a reference to a caller's temporary dangles once it suspends.
// - g++ 12 destroys a capturing lambda that is written inside a co_await expression twice. Name it first:
//       auto body = [state, ids] { return read(state, ids); };
//       auto r = co_await pool.run(std::move(body));
// - Cancellation of a waiting coroutine (asio's cancellation slots) unwinds it with operation_aborted, as
//   everywhere in Asio; every primitive leaves its queue consistent when that happens.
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
