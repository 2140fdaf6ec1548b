// The number of operator new calls the process has made so far (every thread).
#pragma once

#include <cstdint>

namespace bench {
std::uint64_t AllocationCount();
} // namespace bench
