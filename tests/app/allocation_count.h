// The bytes the calling thread has asked operator new for, counted by the replacement operators
// in allocation_count.cpp, so a test can tell what one call costs in memory.
#pragma once

#include <cstdint>

namespace velt::testing {

std::uint64_t ThreadAllocatedBytes();

}  // namespace velt::testing
