#include "core/base/Clock.hpp"

#include <chrono>

namespace varn {

double hostTimeSec()
{
    // libstdc++'s steady_clock is CLOCK_MONOTONIC, the clock V4L2 stamps frames with.
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double wallTimeSec()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

SystemClock& SystemClock::shared()
{
    static SystemClock clock;
    return clock;
}

}  // namespace varn
