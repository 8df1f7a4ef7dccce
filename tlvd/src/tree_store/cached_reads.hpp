// The state of this thread's CachedReadsOnly scope, as the page cache asks it.
#pragma once

namespace tlvd::cached_reads {

// True when a scope is active (the miss is then recorded and the read must not reach the file).
bool refuse_miss();

}  // namespace tlvd::cached_reads
