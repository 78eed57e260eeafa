#include "Varn/serial/PosixSerialTransport.hpp"

#include "Varn/serial/SerialLineConfig.hpp"
#include "core/base/Clock.hpp"
#include "core/base/Format.hpp"
#include "core/base/Log.hpp"
#include "core/rig/SerialProtocol.hpp"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstring>
#include <utility>

namespace varn {

namespace {

const log::Logger posixSerialTransportLog("rig", "serial");

constexpr double kSendDeadlineSec = 0.010;
constexpr int kReadPollTimeoutMs = 100;
constexpr size_t kReadChunk = 1024;

std::string systemText(int error) { return std::strerror(error); }

}  // namespace

PosixSerialTransport::PosixSerialTransport(std::string path, uint32_t baud, Options options)
    : path_(std::move(path)), baud_(baud), options_(std::move(options))
{
    if (!options_.setLineSpeed) options_.setLineSpeed = SerialLineConfig::setLineSpeed;
    if (!options_.discardPending) options_.discardPending = SerialLineConfig::flushInput;
}

PosixSerialTransport::~PosixSerialTransport() { closePort(); }

bool PosixSerialTransport::configure(int fd, std::string& fallbackNote, uint32_t& lineBaud)
{
    if (!SerialLineConfig::configureRaw(fd)) return false;
    const bool requested = options_.setLineSpeed(fd, baud_);
    const int refusal = errno;
    // Drivers round to what their clock can make: a rate close enough for the UART is
    // used as reported, anything further off counts as refused.
    const std::optional<uint32_t> reported = requested ? SerialLineConfig::readLineSpeed(fd) : std::nullopt;
    if (SerialLineConfig::reportedSpeedUsable(baud_, reported)) {
        lineBaud = *reported;
    } else {
        const std::string reason =
            requested ? (reported ? format("the port runs at %u baud", unsigned(*reported))
                                  : std::string("the rate cannot be read back"))
                      : systemText(refusal);
        // The rig still needs its rate: the fallback keeps the port usable with a
        // matching board, and the note tells the operator why a link may not come up.
        SerialLineConfig::setLineSpeed(fd, kFallbackBaud);
        lineBaud = SerialLineConfig::readLineSpeed(fd).value_or(0);
        fallbackNote = format("%u baud refused by %s (%s) — running at %u baud", unsigned(baud_), path_.c_str(),
                              reason.c_str(), unsigned(lineBaud));
    }
    // What the rig said before the open is stale; what a port closed just before wrote is
    // not, and is left to reach the rig. Stale bytes only cost a dropped first line, which
    // the framer and the link's resends absorb: a port that will not discard them still works.
    if (!options_.discardPending(fd)) {
        posixSerialTransportLog.warning(format("Could not discard pending bytes on %s at open: %s", path_.c_str(),
                              systemText(errno).c_str()));
    }
    return true;
}

void PosixSerialTransport::openPort()
{
    {
        std::lock_guard lock(fdLock_);
        if (isOpen_) return;
    }
    // A descriptor kept after a failure is closed (and its reader joined) first.
    closePort();

    std::unique_lock lock(fdLock_);
    const int fd = ::open(path_.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        lastOpenError_ = systemText(errno);
        return;
    }
    // One driver per rig: TIOCEXCL keeps other programs out, the lock other instances
    // of this one (TIOCEXCL does not stop a privileged process).
    if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int error = errno == EWOULDBLOCK ? EBUSY : errno;
        lastOpenError_ = "port is in use by another process: " + systemText(error);
        ::close(fd);
        return;
    }
    std::string fallbackNote;
    uint32_t lineBaud = 0;
    if (!SerialLineConfig::setExclusive(fd) || !configure(fd, fallbackNote, lineBaud)) {
        lastOpenError_ = "termios/ioctl configuration failed: " + systemText(errno);
        ::close(fd);
        return;
    }
    const int wakeFd = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    if (wakeFd < 0) {
        lastOpenError_ = "reader wake-up could not be created: " + systemText(errno);
        ::close(fd);
        return;
    }

    fd_ = fd;
    wakeFd_ = wakeFd;
    isOpen_ = true;
    lastOpenError_.reset();
    lastError_.reset();
    consecutiveSendTimeouts_ = 0;
    lineBaud_ = lineBaud;
    speedFallbackNote_ = fallbackNote.empty() ? std::nullopt : std::optional(fallbackNote);
    lineStubPending_ = false;
    lock.unlock();

    if (!fallbackNote.empty()) posixSerialTransportLog.warning(fallbackNote);
    readThread_ = std::thread([this, fd, wakeFd] {
        pthread_setname_np(pthread_self(), "rig.serial.read");
        readLoop(fd, wakeFd);
    });
}

void PosixSerialTransport::closePort()
{
    int fd = -1;
    int wakeFd = -1;
    {
        std::lock_guard lock(fdLock_);
        if (fd_ < 0) return;
        isOpen_ = false;
        fd = std::exchange(fd_, -1);
        wakeFd = std::exchange(wakeFd_, -1);
        lineBaud_ = 0;
    }
    const uint64_t one = 1;
    [[maybe_unused]] const ssize_t ignored = ::write(wakeFd, &one, sizeof one);
    // The reader's only waits are on poll, which the wake-up ends, so the join is prompt;
    // the descriptor is closed only once nothing can use it any more.
    if (readThread_.joinable()) readThread_.join();
    SerialLineConfig::clearExclusive(fd);
    ::close(fd);
    ::close(wakeFd);
    std::lock_guard lock(inboundLock_);
    inbound_.clear();
}

bool PosixSerialTransport::drainOutput(double timeoutSec)
{
    // tcdrain has no deadline: a wedged adapter would hold the close for ever. The output
    // queue is watched instead, bounded.
    const double deadline = hostTimeSec() + timeoutSec;
    for (;;) {
        int pending = 0;
        {
            std::lock_guard lock(fdLock_);
            if (fd_ < 0 || !isOpen_) return false;
            if (::ioctl(fd_, TIOCOUTQ, &pending) != 0) return false;
        }
        if (pending <= 0) return true;
        if (hostTimeSec() >= deadline) return false;
        ::usleep(1000);
    }
}

void PosixSerialTransport::closeDrained(std::function<void()> closed)
{
    drainOutput(kCloseDrainSec);
    closePort();
    if (closed) closed();
}

void PosixSerialTransport::closeConfirmed(CloseConfirmation confirmation, std::function<void()> closed)
{
    // An empty output queue proves nothing on a pseudo-terminal or an adapter that buffers on
    // its own side: only the far end's answer says the last line reached it.
    if (confirmation.heard && isOpen() && !awaitConfirmation(confirmation.heard, kCloseConfirmSec)) {
        posixSerialTransportLog.warning(format("Closing %s: the rig did not confirm '%s' within %.0f ms%s",
                                               path_.c_str(), confirmation.line.c_str(), kCloseConfirmSec * 1000,
                                               isOpen() ? "" : " (the port failed meanwhile)"));
    }
    closeDrained(std::move(closed));
}

bool PosixSerialTransport::awaitConfirmation(const std::function<bool(ByteView)>& heard, double limitSec)
{
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(limitSec));
    Bytes batch;
    for (;;) {
        {
            std::unique_lock lock(inboundLock_);
            // The reader wakes this wait with each batch; the timeout also notices a failed port.
            const Clock::time_point wake =
                std::min(deadline, Clock::now() + std::chrono::milliseconds(kReadPollTimeoutMs));
            inboundArrived_.wait_until(lock, wake, [&] { return !inbound_.empty(); });
            batch.clear();
            batch.swap(inbound_);
        }
        if (!batch.empty() && heard(ByteView(batch))) return true;
        if (!isOpen() || Clock::now() >= deadline) return false;
    }
}

bool PosixSerialTransport::isOpen() const
{
    std::lock_guard lock(fdLock_);
    return isOpen_;
}

std::optional<std::string> PosixSerialTransport::lastError() const
{
    std::lock_guard lock(fdLock_);
    return lastError_;
}

std::optional<std::string> PosixSerialTransport::lastOpenError() const
{
    std::lock_guard lock(fdLock_);
    return lastOpenError_;
}

int PosixSerialTransport::consecutiveSendTimeouts() const
{
    std::lock_guard lock(fdLock_);
    return consecutiveSendTimeouts_;
}

uint32_t PosixSerialTransport::lineBaud() const
{
    std::lock_guard lock(fdLock_);
    return lineBaud_;
}

std::optional<std::string> PosixSerialTransport::speedFallbackNote() const
{
    std::lock_guard lock(fdLock_);
    return speedFallbackNote_;
}

void PosixSerialTransport::markFailure(const std::string& operation, const std::string& reason)
{
    std::lock_guard lock(fdLock_);
    if (!isOpen_) return;  // the first failure's text is the one kept
    isOpen_ = false;
    lastError_ = operation + " failed: " + reason;
}

void PosixSerialTransport::appendInbound(const uint8_t* data, size_t length)
{
    totalBytesReceived_ += length;
    {
        std::lock_guard lock(inboundLock_);
        inbound_.insert(inbound_.end(), data, data + length);
        if (inbound_.size() > kInboundLimit)
            inbound_.erase(inbound_.begin(), inbound_.end() - std::ptrdiff_t(kInboundLimit));
    }
    inboundArrived_.notify_all();
}

void PosixSerialTransport::readLoop(int fd, int wakeFd)
{
    uint8_t scratch[kReadChunk];
    for (;;) {
        {
            std::lock_guard lock(fdLock_);
            if (!isOpen_ || fd_ != fd) return;
        }
        pollfd fds[2] = {{fd, POLLIN, 0}, {wakeFd, POLLIN, 0}};
        const int ready = ::poll(fds, 2, kReadPollTimeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            markFailure("read poll", systemText(errno));
            return;
        }
        if (ready == 0) continue;
        if (fds[1].revents != 0) return;  // closePort wants the reader gone

        const short ev = fds[0].revents;
        if (ev & POLLNVAL) {
            markFailure("read poll", "the descriptor is not valid");
            return;
        }
        if (ev & (POLLIN | POLLHUP | POLLERR)) {
            // Read even on a hang-up or error: it drains what is left and yields the
            // precise reason.
            const ssize_t n = ::read(fd, scratch, sizeof scratch);
            if (n > 0) {
                appendInbound(scratch, size_t(n));
                continue;
            }
            if (n < 0 && (errno == EINTR || errno == EAGAIN)) {
                if (ev & (POLLHUP | POLLERR)) {
                    markFailure("read", ev & POLLHUP ? "the device hung up" : "error condition on the port");
                    return;
                }
                continue;
            }
            // A zero-byte read on a ready descriptor is the end of the line: the device
            // was unplugged or hung up. Treating it as "nothing" would spin forever.
            markFailure("read", n == 0 ? std::string("the device hung up") : systemText(errno));
            return;
        }
    }
}

PosixSerialTransport::WriteOutcome PosixSerialTransport::writeBeforeDeadline(int fd, const uint8_t* data,
                                                                              size_t length, double deadline,
                                                                              size_t& written)
{
    written = 0;
    while (written < length) {
        const double remaining = deadline - hostTimeSec();
        if (remaining * 1e9 < 1'000'000) return WriteOutcome::timedOut;
        const int timeoutMs = int(std::min<double>(std::floor(remaining * 1000), INT_MAX));
        pollfd pfd{fd, POLLOUT, 0};
        const int ready = ::poll(&pfd, 1, timeoutMs);
        if (ready < 0) {
            if (errno == EINTR) continue;
            markFailure("write poll", systemText(errno));
            return WriteOutcome::failed;
        }
        if (ready == 0) return WriteOutcome::timedOut;
        if (pfd.revents & (POLLHUP | POLLERR | POLLNVAL)) {
            markFailure("write poll", pfd.revents & POLLHUP ? "the device hung up" : "error condition on the port");
            return WriteOutcome::failed;
        }
        if (!(pfd.revents & POLLOUT)) continue;
        const ssize_t n = ::write(fd, data + written, length - written);
        if (n > 0) {
            written += size_t(n);
            continue;
        }
        if (n == 0) {
            markFailure("write", systemText(0));
            return WriteOutcome::failed;
        }
        if (errno == EAGAIN || errno == EINTR) continue;
        markFailure("write", systemText(errno));
        return WriteOutcome::failed;
    }
    return WriteOutcome::written;
}

void PosixSerialTransport::sendBytes(ByteView bytes)
{
    int fd = -1;
    {
        std::lock_guard lock(fdLock_);
        if (!isOpen_) return;
        fd = fd_;
    }
    if (fd < 0) return;
    const double deadline = hostTimeSec() + kSendDeadlineSec;

    Bytes withBreak;
    ByteView out = bytes;
    if (lineStubPending_ && !bytes.empty()) {
        const std::string_view terminator = SerialProtocol::stubTerminator;
        withBreak.reserve(terminator.size() + bytes.size());
        withBreak.insert(withBreak.end(), terminator.begin(), terminator.end());
        withBreak.insert(withBreak.end(), bytes.begin(), bytes.end());
        out = withBreak;
    }

    size_t written = 0;
    const WriteOutcome outcome = writeBeforeDeadline(fd, out.data(), out.size(), deadline, written);
    totalBytesSent_ += written;
    if (written > 0) lineStubPending_ = out[written - 1] != '\n';

    if (outcome == WriteOutcome::written) {
        std::lock_guard lock(fdLock_);
        consecutiveSendTimeouts_ = 0;
        return;
    }
    if (outcome == WriteOutcome::failed) return;

    std::lock_guard lock(fdLock_);
    if (!isOpen_) return;
    ++consecutiveSendTimeouts_;
    if (consecutiveSendTimeouts_ >= kStallLimit) {
        isOpen_ = false;
        lastError_ = format("write stalled: POLLOUT timed out on %d consecutive sends (TX wedged)",
                            consecutiveSendTimeouts_);
    }
}

void PosixSerialTransport::drainInbound()
{
    Bytes batch;
    {
        std::lock_guard lock(inboundLock_);
        if (inbound_.empty()) return;
        batch.swap(inbound_);
    }
    if (onReceive) onReceive(ByteView(batch));
}

}  // namespace varn
