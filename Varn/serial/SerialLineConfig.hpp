// Terminal settings of a serial descriptor through the kernel's termios2 interface,
// which can set any line rate (BOTHER) such as the rig's 250000 baud. Kept apart from
// <termios.h> users: the kernel's <asm/termbits.h> clashes with it, so only this
// header's .cpp includes it. Functions return false (errno set) on failure.
#pragma once

#include <cstdint>
#include <optional>

namespace varn::SerialLineConfig {

// Raw 8N1, receiver on, modem lines ignored, no flow control (neither RTS/CTS nor
// XON/XOFF), VMIN 0 and VTIME 1, applied at once. The line rate is left alone.
bool configureRaw(int fd);

// Requests `baud` as an arbitrary rate and reads it back; true only when the port then
// reports that rate (within half a percent).
bool setLineSpeed(int fd, uint32_t baud);

// The output rate the port reports, or nullopt when it cannot be read.
std::optional<uint32_t> readLineSpeed(int fd);

// Refuses further opens of the terminal by other processes (TIOCEXCL).
bool setExclusive(int fd);
// Lifts it again before the descriptor is closed (TIOCNXCL).
bool clearExclusive(int fd);

// Discards pending input and output.
bool flushBoth(int fd);

}  // namespace varn::SerialLineConfig
