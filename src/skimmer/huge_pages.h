// A hint for the award engine's large result lists, which are filled right after allocation.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velt::skimmer {

// Asks for transparent huge pages on a large buffer about to be filled: tens of megabytes of
// records otherwise take one page fault per 4 KiB. Only a hint; nothing changes when refused.
inline void adviseHugePages(const void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

}  // namespace velt::skimmer
