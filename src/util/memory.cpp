/*
 * Passes two requests to glibc's allocator and ignores their results.
 */
#include "util/memory.h"

#include <malloc.h>

namespace velt::util {

void BoundAllocatorArenas() { (void)mallopt(M_ARENA_MAX, kAllocatorArenas); }

void ReturnFreeMemory() { (void)malloc_trim(0); }

}  // namespace velt::util
