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

// Requests `baud` as an arbitrary rate; true when the driver took the request (it may
// still round the rate: read it back with readLineSpeed).
bool setLineSpeed(int fd, uint32_t baud);

// Whether a port asked for `requested` that then reports `reported` can talk to a board
// running at `requested`: a UART link tolerates about 2 % between the two ends' rates.
// No report (the request failed or the rate could not be read back) is a refusal.
bool reportedSpeedUsable(uint32_t requested, std::optional<uint32_t> reported);

// The output rate the port reports, or nullopt when it cannot be read.
std::optional<uint32_t> readLineSpeed(int fd);

// Refuses further opens of the terminal by other processes (TIOCEXCL).
bool setExclusive(int fd);
// Lifts it again before the descriptor is closed (TIOCNXCL).
bool clearExclusive(int fd);

// Discards what was received and not read yet. Output is never discarded: on a
// pseudo-terminal, and on adapters that buffer on their own side, what a port closed just
// before wrote may still be on its way to the rig, and discarding output from a new
// descriptor throws it away (the last zero velocity line of the session before).
bool flushInput(int fd);

}  // namespace varn::SerialLineConfig
