#include "Varn/vision/BackgroundModelLoad.hpp"

#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace varn {

void lowerCurrentThreadPriority()
{
    // Utility priority: a nice value of 10 for this thread only (Linux schedules threads by id).
    const auto tid = id_t(syscall(SYS_gettid));
    (void)setpriority(PRIO_PROCESS, tid, 10);
}

}  // namespace varn
