// A hint for large buffers that are about to be filled (header only).
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace velt::util {

// Asks for transparent huge pages on a large buffer: a log of a few hundred thousand QSOs
// otherwise takes one page fault per 4 KiB. Only a hint; nothing changes when it is refused.
inline void adviseHugePages(const void* p, size_t bytes) {
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  if (bytes < 2 * kHuge) return;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(p) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(p) + bytes) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

// Sizes a vector to n elements, asking for huge pages first when it grows into a buffer of its
// own: a vector of tens of megabytes filled at once otherwise faults in each 4 KiB page apart.
template <class Vector>
void resizeOnHugePages(Vector& v, size_t n) {
  if (n > v.capacity()) {
    v.reserve(n);
    adviseHugePages(v.data(), n * sizeof(typename Vector::value_type));
  }
  v.resize(n);
}

}  // namespace velt::util
