#pragma once
// The processor time this thread has used, in nanoseconds. Unlike the wall
// clock it does not run while the thread waits (on a slow reader of our
// output, say), so it tells what a way of working costs us alone.
#include <time.h>

#include <cstdint>

namespace textpeek {

inline std::int64_t cpu_time_ns() {
    timespec now{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
}

}  // namespace textpeek
