// The simulated Windows keeps GetLastError per thread, as Windows does.
#pragma once

#include "platform/os_types.h"

namespace sim {

inline os::DWORD& ThreadLastError() {
    thread_local os::DWORD lastError = 0;
    return lastError;
}

} // namespace sim
