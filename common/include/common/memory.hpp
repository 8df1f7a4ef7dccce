// The allocator's policy for the servers: a listing reply builds and frees megabytes at a time. By default the
// allocator gives freed memory back to the system at once (and maps large blocks of their own), so each such
// request faults its memory in afresh: a fifth of an all-documents listing's time. A server keeps up to 64 MiB of
// freed memory instead, in at most `arenas` arenas. Called once, at the start of the process.
#pragma once

namespace common {

void keep_freed_memory(int arenas = 2);

// Gives the freed memory the allocator keeps (in every thread's arena, and the JSON arenas' block cache) back to
// the system at once. For the end
// of a pass that read far more than the process goes on holding, such as a start's walk over the whole store.
void give_back_freed_memory();

}  // namespace common
