// Giving memory back to the system. glibc's allocator gives each thread that
// allocates at the same time as another an arena of its own (up to eight per
// core) and keeps what a thread frees in that arena: a request that builds a
// large result on one worker thread leaves it resident there, and the next one
// on another worker leaves as much again.
#pragma once

namespace velt::util {

// The most arenas the program's threads share; called once at start-up,
// before the threads start.
inline constexpr int kAllocatorArenas = 4;
void BoundAllocatorArenas();

// Returns free memory to the system: every whole free page inside each arena
// and the free top of the first one (the pages stay reserved, so the next large
// request only faults them in again). Each other arena keeps the free memory at
// its top up to the allocator's trim threshold for the next large request on
// it: what stays is bounded by the number of arenas, not of requests.
void ReturnFreeMemory();

}  // namespace velt::util
