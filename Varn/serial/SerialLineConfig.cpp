/*
 * Reads and changes a terminal's settings by direct ioctl calls on the kernel's termios2
 * structure. The two functions that configure the line read the current settings, alter their own
 * fields and write the whole structure back, so one does not undo the other. The rate read back
 * afterwards can be judged against the one requested.
 */
#include "Varn/serial/SerialLineConfig.hpp"

#include <asm/ioctls.h>
#include <asm/termbits.h>

#include <cerrno>
#include <cstdlib>

// <sys/ioctl.h> pulls in the C library's terminal types, which clash with the kernel's.
extern "C" int ioctl(int fd, unsigned long request, ...);

namespace varn::SerialLineConfig {

namespace {

bool getAttributes(int fd, termios2& tio) { return ioctl(fd, TCGETS2, &tio) == 0; }
bool setAttributes(int fd, const termios2& tio) { return ioctl(fd, TCSETS2, &tio) == 0; }

}  // namespace

bool configureRaw(int fd)
{
    termios2 tio{};
    if (!getAttributes(fd, tio)) return false;
    // What cfmakeraw does, plus no software flow control.
    tio.c_iflag &= ~tcflag_t(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON | IXOFF | IXANY);
    tio.c_oflag &= ~tcflag_t(OPOST);
    tio.c_lflag &= ~tcflag_t(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
    tio.c_cflag &= ~tcflag_t(PARENB | CSTOPB | CSIZE | CRTSCTS);
    tio.c_cflag |= tcflag_t(CS8 | CREAD | CLOCAL);
    // With VMIN 0 and VTIME 1 a blocking read returns as soon as a byte is there, or with nothing
    // after a tenth of a second.
    tio.c_cc[VMIN] = 0;
    tio.c_cc[VTIME] = 1;
    return setAttributes(fd, tio);
}

bool setLineSpeed(int fd, uint32_t baud)
{
    termios2 tio{};
    if (!getAttributes(fd, tio)) return false;
    // Output and input rate codes are both cleared first; otherwise BOTHER would be merged with
    // the bits of the old rate.
    tio.c_cflag &= ~tcflag_t(CBAUD | (CBAUD << IBSHIFT));
    tio.c_cflag |= tcflag_t(BOTHER | (BOTHER << IBSHIFT));
    tio.c_ispeed = baud;
    tio.c_ospeed = baud;
    return setAttributes(fd, tio);
}

bool reportedSpeedUsable(uint32_t requested, std::optional<uint32_t> reported)
{
    if (!reported || requested == 0) return false;
    // The 2 % limit in whole numbers: for 250000, a difference of 5000 gives 250000 and passes,
    // 5001 gives 250050 and fails. Signed 64-bit values keep a lower reported rate from wrapping
    // around.
    return std::llabs(int64_t(*reported) - int64_t(requested)) * 50 <= int64_t(requested);
}

std::optional<uint32_t> readLineSpeed(int fd)
{
    termios2 tio{};
    if (!getAttributes(fd, tio)) return std::nullopt;
    return uint32_t(tio.c_ospeed);
}

bool setExclusive(int fd) { return ioctl(fd, TIOCEXCL) == 0; }

bool clearExclusive(int fd) { return ioctl(fd, TIOCNXCL) == 0; }

bool flushInput(int fd) { return ioctl(fd, TCFLSH, 0 /* TCIFLUSH */) == 0; }

}  // namespace varn::SerialLineConfig
