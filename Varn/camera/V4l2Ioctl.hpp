// The device-control call of the Video4Linux code (device scan and capture), retried
// when a signal interrupts it.
#pragma once

#include <sys/ioctl.h>

#include <cerrno>

namespace varn {

inline int xioctl(int fd, unsigned long request, void* arg)
{
    int rc;
    do {
        rc = ::ioctl(fd, request, arg);
    } while (rc == -1 && errno == EINTR);
    return rc;
}

}  // namespace varn
