// The rig link's byte pipe over a real serial device node (a board's USB-serial port).
// Opens the port exclusively, configures raw 8N1 at the rig's rate, runs one reader
// thread "rig.serial.read" that only copies received bytes into a bounded buffer, hands
// them to the link client from drainInbound() on the driving thread, and writes with a
// 10 ms deadline. Every I/O failure becomes state: isOpen() drops and lastError() says
// why, for the control engine's link supervisor.
//
// Threads: construct, openPort, sendBytes, drainInbound, closePort and onReceive belong
// to the one thread that drives the link (the control engine's queue or the simulator's
// main thread). The reader thread is owned and joined by the transport; it never holds
// a reference to it, so the transport is never destroyed on the reader thread.
#pragma once

#include "core/rig/SerialTransport.hpp"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace varn {

class PosixSerialTransport final : public SerialTransport {
public:
    static constexpr size_t kInboundLimit = 65536;
    static constexpr uint32_t kFallbackBaud = 230400;
    static constexpr int kStallLimit = 5;
    // How long a drained close waits for what was written to leave the port.
    static constexpr double kCloseDrainSec = 0.1;
    // How long a confirmed close waits for the far end to confirm the last line: a rig
    // reports 50 times a second, so a healthy one answers well within it, and the close,
    // with its drain and the reader's end, stays far inside what a quit waits for.
    static constexpr double kCloseConfirmSec = 0.25;

    struct Options {
        // The arbitrary-rate request; tests replace it to exercise the fallback.
        std::function<bool(int fd, uint32_t baud)> setLineSpeed;
        // Discards what was received before the open (never what waits to be sent); tests
        // replace it to make it fail.
        std::function<bool(int fd)> discardPending;
    };

    PosixSerialTransport(std::string path, uint32_t baud, Options options = {});
    ~PosixSerialTransport() override;

    PosixSerialTransport(const PosixSerialTransport&) = delete;
    PosixSerialTransport& operator=(const PosixSerialTransport&) = delete;

    void openPort() override;
    void closePort() override;
    // Waits up to kCloseDrainSec for the output to leave, then closes.
    void closeDrained(std::function<void()> closed) override;
    // Waits up to kCloseConfirmSec for the far end to confirm the last line (logged when it
    // does not), then closes drained. The bytes received meanwhile go to the confirmation, not
    // to onReceive. The thread that closes; the driving thread no longer uses the port.
    void closeConfirmed(CloseConfirmation confirmation, std::function<void()> closed) override;
    bool isOpen() const override;
    void sendBytes(ByteView bytes) override;

    // Hands every buffered byte to onReceive in one batch; nothing when empty.
    void drainInbound();
    // Waits until what was written has left the port, at most timeoutSec; false when it had
    // not by then (or the port is closed). Any thread; the driving thread must not write meanwhile.
    bool drainOutput(double timeoutSec);

    // Why an open port failed (read, write, hang-up or stall); cleared by a successful open.
    std::optional<std::string> lastError() const;
    // Why the last openPort failed.
    std::optional<std::string> lastOpenError() const;
    int consecutiveSendTimeouts() const;

    // The line rate the port runs at (0 while closed), and, when the requested rate was
    // refused and the port fell back to 230400, the note saying so.
    uint32_t lineBaud() const;
    std::optional<std::string> speedFallbackNote() const;

    // Every byte the reader has taken from the port since construction (dropped ones too).
    uint64_t totalBytesReceived() const { return totalBytesReceived_.load(); }
    // Every byte written to the port since construction (part-written lines too).
    uint64_t totalBytesSent() const { return totalBytesSent_.load(); }

    const std::string& path() const { return path_; }
    uint32_t baud() const { return baud_; }

private:
    enum class WriteOutcome { written, timedOut, failed };

    void readLoop(int fd, int wakeFd);
    WriteOutcome writeBeforeDeadline(int fd, const uint8_t* data, size_t length, double deadline, size_t& written);
    void markFailure(const std::string& operation, const std::string& reason);
    void appendInbound(const uint8_t* data, size_t length);
    // Feeds what arrives to `heard` until it is satisfied (true), the port fails or the limit
    // passes.
    bool awaitConfirmation(const std::function<bool(ByteView)>& heard, double limitSec);
    bool configure(int fd, std::string& fallbackNote, uint32_t& lineBaud);

    const std::string path_;
    const uint32_t baud_;
    Options options_;

    mutable std::mutex fdLock_;
    int fd_ = -1;
    int wakeFd_ = -1;  // eventfd that ends the reader's wait at close
    bool isOpen_ = false;
    std::optional<std::string> lastOpenError_;
    std::optional<std::string> lastError_;
    int consecutiveSendTimeouts_ = 0;
    uint32_t lineBaud_ = 0;
    std::optional<std::string> speedFallbackNote_;

    std::thread readThread_;

    std::mutex inboundLock_;
    std::condition_variable inboundArrived_;  // with inboundLock_; for a confirmed close
    Bytes inbound_;
    std::atomic<uint64_t> totalBytesReceived_{0};
    std::atomic<uint64_t> totalBytesSent_{0};

    // A write that timed out part-way left a line stub on the wire; the next write
    // starts by closing it with SerialProtocol::stubTerminator, which the rig refuses, so
    // the stub is neither glued onto the next line nor read as a command of its own.
    // Driving thread only.
    bool lineStubPending_ = false;
};

}  // namespace varn
