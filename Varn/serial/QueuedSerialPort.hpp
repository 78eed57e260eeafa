// The transport to a real rig for every client that drives one (the control engine, the
// tuning simulator): a POSIX serial port whose opening and closing run on a separate port
// queue ("rig.serial.port"), so the driving loop never waits for a device node, a termios
// call, the output's drain or the reader thread's join. Until the open has finished the
// port counts as closed (writes are dropped, as on any closed transport); the opened port
// is handed back to the driving queue and used only there from then on. A port handed to
// the port queue for closing is never touched by the driving queue again.
//
// Threads: built, driven and destroyed on the driving queue (the engine's loop queue, the
// simulator's main queue); the open and the close run on the port queue. Build it with
// std::make_shared.
#pragma once

#include "Varn/serial/PosixSerialTransport.hpp"
#include "core/base/TaskQueue.hpp"
#include "core/rig/SerialTransport.hpp"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace varn {

class QueuedSerialPort final : public SerialTransport, public std::enable_shared_from_this<QueuedSerialPort> {
public:
    using MakePort = std::function<std::shared_ptr<PosixSerialTransport>(const std::string& path, uint32_t baud)>;
    // Called on the driving queue when an open finishes: true with the port open, false
    // with the reason in openError().
    using OpenResult = std::function<void(bool opened)>;

    QueuedSerialPort(std::string path, uint32_t baud, std::shared_ptr<TaskQueue> portQueue,
                     std::shared_ptr<TaskQueue> drivingQueue, MakePort makePort = {});
    ~QueuedSerialPort() override;  // closes on the port queue

    QueuedSerialPort(const QueuedSerialPort&) = delete;
    QueuedSerialPort& operator=(const QueuedSerialPort&) = delete;

    // Queues the open; nothing happens while open or opening.
    void openPort() override;
    // Drops the port (or a pending open) at once and queues its close, which lets what was
    // written leave first.
    void closePort() override;
    // The same; `closed` runs on the port queue once the port is closed (at once there
    // when nothing was open).
    void closeDrained(std::function<void()> closed) override;
    // The same, the port queue waiting first for the far end to confirm the last line, within
    // the port's limit (what is queued behind the close, a new open, waits for it too).
    void closeConfirmed(CloseConfirmation confirmation, std::function<void()> closed) override;
    bool isOpen() const override;
    void sendBytes(ByteView bytes) override;

    // Hands the bytes the port's reader buffered to onReceive.
    void drainInbound();

    // Why the open port failed (read, write, hang-up, stall); none while healthy or closed.
    std::optional<std::string> lastError() const;
    // Why the last open failed; none after a successful one.
    const std::optional<std::string>& openError() const { return openError_; }
    bool isOpening() const { return opening_; }

    OpenResult onOpenResult;

    const std::string& path() const { return path_; }
    uint32_t baud() const { return baud_; }

private:
    // Shared with the port queue's tasks: which open is still wanted, and a port opened on
    // the port queue that the driving queue has not adopted yet (a close in between takes it).
    struct PortQueueState {
        std::mutex mutex;
        int wantedGeneration = 0;
        std::shared_ptr<PosixSerialTransport> inFlight;
    };

    void adopt(const std::shared_ptr<PosixSerialTransport>& port, int generation);

    const std::string path_;
    const uint32_t baud_;
    std::shared_ptr<TaskQueue> portQueue_;
    std::shared_ptr<TaskQueue> drivingQueue_;
    MakePort makePort_;

    std::shared_ptr<PortQueueState> shared_ = std::make_shared<PortQueueState>();
    std::shared_ptr<PosixSerialTransport> port_;
    bool opening_ = false;
    int generation_ = 0;
    std::optional<std::string> openError_;
};

}  // namespace varn
