#include "core/rig/MockArduinoTransport.hpp"

#include <algorithm>
#include <utility>

namespace varn {

MockArduinoTransport::MockArduinoTransport(std::unique_ptr<MockArduinoFirmware> firmware, int roundTripDelayTicks)
    : firmware_(std::move(firmware)), roundTripDelayTicks_(std::max(0, roundTripDelayTicks))
{
}

void MockArduinoTransport::openPort()
{
    if (isOpen_) return;
    isOpen_ = true;
    pending_.clear();
    firmware_->sendStatus();
    deliverOutput();
}

void MockArduinoTransport::closePort()
{
    isOpen_ = false;
    pending_.clear();
}

void MockArduinoTransport::sendBytes(ByteView bytes)
{
    if (!isOpen_) return;
    if (roundTripDelayTicks_ == 0) {
        firmware_->receive(bytes);
        deliverOutput();
        return;
    }
    Bytes data;
    if (!spareBuffers_.empty()) {
        data = std::move(spareBuffers_.back());
        spareBuffers_.pop_back();
    }
    data.assign(bytes.begin(), bytes.end());
    pending_.push_back({roundTripDelayTicks_, std::move(data)});
}

void MockArduinoTransport::tick(double dt)
{
    if (!isOpen_) return;
    // Take the due writes out of the list before the firmware reads them, so nothing
    // that happens during delivery can disturb the walk.
    due_.clear();
    for (auto it = pending_.begin(); it != pending_.end();) {
        if (--it->ticks <= 0) {
            due_.push_back(std::move(*it));
            it = pending_.erase(it);
        } else {
            ++it;
        }
    }
    for (PendingWrite& write : due_) {
        firmware_->receive(write.data);
        write.data.clear();
        spareBuffers_.push_back(std::move(write.data));
    }
    due_.clear();
    firmware_->tick(dt);
    deliverOutput();
}

void MockArduinoTransport::deliverOutput()
{
    if (!firmware_->hasOutput()) return;
    // A handler may write back (and with delay 0 re-enter here): hand it a buffer
    // that nothing else touches until it returns.
    Bytes out = std::move(deliveryScratch_);
    firmware_->drainOutboxInto(out);
    if (onReceive) onReceive(out);
    out.clear();
    deliveryScratch_ = std::move(out);
}

}  // namespace varn
