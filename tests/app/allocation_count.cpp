// Replaces the global operator new and delete of the test program: each allocation is added to a
// count of the allocating thread and then handed to the next definition in the search order (the
// sanitizer's runtime, or the C++ library's), so its checks, mismatched new and delete included,
// still apply.
#include "allocation_count.h"

#include <dlfcn.h>

#include <cstdlib>
#include <new>

namespace {

thread_local std::uint64_t allocated = 0;

template <typename F>
F Next(const char* symbol) {
  void* f = dlsym(RTLD_NEXT, symbol);
  if (!f) std::abort();
  return reinterpret_cast<F>(f);
}

using New = void* (*)(std::size_t);
using NewNothrow = void* (*)(std::size_t, const std::nothrow_t&);
using NewAligned = void* (*)(std::size_t, std::align_val_t);
using NewAlignedNothrow = void* (*)(std::size_t, std::align_val_t, const std::nothrow_t&);

}  // namespace

namespace velt::testing {
std::uint64_t ThreadAllocatedBytes() { return allocated; }
}  // namespace velt::testing

void* operator new(std::size_t n) {
  static const auto next = Next<New>("_Znwm");
  allocated += n;
  return next(n);
}
void* operator new[](std::size_t n) {
  static const auto next = Next<New>("_Znam");
  allocated += n;
  return next(n);
}
void* operator new(std::size_t n, const std::nothrow_t& t) noexcept {
  static const auto next = Next<NewNothrow>("_ZnwmRKSt9nothrow_t");
  allocated += n;
  return next(n, t);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept {
  static const auto next = Next<NewNothrow>("_ZnamRKSt9nothrow_t");
  allocated += n;
  return next(n, t);
}
void* operator new(std::size_t n, std::align_val_t a) {
  static const auto next = Next<NewAligned>("_ZnwmSt11align_val_t");
  allocated += n;
  return next(n, a);
}
void* operator new[](std::size_t n, std::align_val_t a) {
  static const auto next = Next<NewAligned>("_ZnamSt11align_val_t");
  allocated += n;
  return next(n, a);
}
void* operator new(std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  static const auto next = Next<NewAlignedNothrow>("_ZnwmSt11align_val_tRKSt9nothrow_t");
  allocated += n;
  return next(n, a, t);
}
void* operator new[](std::size_t n, std::align_val_t a, const std::nothrow_t& t) noexcept {
  static const auto next = Next<NewAlignedNothrow>("_ZnamSt11align_val_tRKSt9nothrow_t");
  allocated += n;
  return next(n, a, t);
}
