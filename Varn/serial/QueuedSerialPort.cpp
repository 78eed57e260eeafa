#include "Varn/serial/QueuedSerialPort.hpp"

#include <utility>

namespace varn {

QueuedSerialPort::QueuedSerialPort(std::string path, uint32_t baud, std::shared_ptr<TaskQueue> portQueue,
                                   std::shared_ptr<TaskQueue> drivingQueue, MakePort makePort)
    : path_(std::move(path)),
      baud_(baud),
      portQueue_(std::move(portQueue)),
      drivingQueue_(std::move(drivingQueue)),
      makePort_(std::move(makePort))
{
    if (!makePort_) {
        makePort_ = [](const std::string& p, uint32_t b) { return std::make_shared<PosixSerialTransport>(p, b); };
    }
}

QueuedSerialPort::~QueuedSerialPort() { closePort(); }

void QueuedSerialPort::openPort()
{
    if (port_ || opening_) return;
    opening_ = true;
    const int generation = ++generation_;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->wantedGeneration = generation;
    }
    std::shared_ptr<PosixSerialTransport> port = makePort_(path_, baud_);
    std::weak_ptr<QueuedSerialPort> weak = weak_from_this();
    portQueue_->post([port, weak, generation, shared = shared_, driving = drivingQueue_, portQueue = portQueue_]() mutable {
        auto stillWanted = [&] {
            std::lock_guard lock(shared->mutex);
            return shared->wantedGeneration == generation;
        };
        if (!stillWanted()) return;
        port->openPort();
        {
            std::lock_guard lock(shared->mutex);
            if (shared->wantedGeneration == generation) {
                shared->inFlight = port;
                port.reset();
            }
        }
        if (port) {
            port->closePort();  // given up while it was opening
            return;
        }
        driving->post([weak, generation, shared, portQueue] {
            std::shared_ptr<PosixSerialTransport> opened;
            {
                std::lock_guard lock(shared->mutex);
                opened = std::move(shared->inFlight);
                shared->inFlight.reset();
            }
            if (!opened) return;  // a close took it first
            if (auto self = weak.lock()) {
                self->adopt(opened, generation);
                return;
            }
            // Nobody wants the port any more: it is closed where it was opened.
            portQueue->post([opened] { opened->closePort(); });
        });
    });
}

void QueuedSerialPort::adopt(const std::shared_ptr<PosixSerialTransport>& port, int generation)
{
    if (!opening_ || generation != generation_) {
        portQueue_->post([port] { port->closePort(); });
        return;
    }
    opening_ = false;
    if (!port->isOpen()) {
        openError_ = port->lastOpenError().value_or("the port could not be opened");
        portQueue_->post([port] { port->closePort(); });
        if (onOpenResult) onOpenResult(false);
        return;
    }
    openError_.reset();
    port_ = port;
    // Only the driving queue calls drainInbound, and this port is dropped (with its
    // handler cleared) on that queue before it goes back to the port queue.
    port_->onReceive = [this](ByteView bytes) {
        if (onReceive) onReceive(bytes);
    };
    if (onOpenResult) onOpenResult(true);
}

void QueuedSerialPort::closePort() { closeDrained(nullptr); }

void QueuedSerialPort::closeDrained(std::function<void()> closed) { closeConfirmed({}, std::move(closed)); }

void QueuedSerialPort::closeConfirmed(CloseConfirmation confirmation, std::function<void()> closed)
{
    const bool wasOpening = opening_;
    opening_ = false;
    const int generation = ++generation_;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->wantedGeneration = generation;
    }
    std::shared_ptr<PosixSerialTransport> port = std::move(port_);
    port_.reset();
    if (port) port->onReceive = nullptr;
    if (!port && !wasOpening && !closed) return;
    // Runs after any open posted before it: a port that open left for adoption is closed too.
    portQueue_->post([port, shared = shared_, confirmation = std::move(confirmation), closed = std::move(closed)] {
        std::shared_ptr<PosixSerialTransport> inFlight;
        {
            std::lock_guard lock(shared->mutex);
            inFlight = std::move(shared->inFlight);
            shared->inFlight.reset();
        }
        if (inFlight) inFlight->closePort();
        // The last lines written (the zero velocity line of the close routine) reach the rig
        // before the line goes away, and before a new open of the same device behind this close.
        if (port) port->closeConfirmed(confirmation, nullptr);
        if (closed) closed();
    });
}

bool QueuedSerialPort::isOpen() const { return port_ && port_->isOpen(); }

void QueuedSerialPort::sendBytes(ByteView bytes)
{
    if (port_) port_->sendBytes(bytes);
}

void QueuedSerialPort::drainInbound()
{
    if (port_) port_->drainInbound();
}

std::optional<std::string> QueuedSerialPort::lastError() const
{
    return port_ ? port_->lastError() : std::nullopt;
}

}  // namespace varn
