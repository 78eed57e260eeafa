// The SerialTransport between the host's link client and the in-process firmware
// emulation. Host writes wait roundTripDelayTicks ticks before the firmware reads
// them; each tick advances the firmware and hands everything it wrote back to
// onReceive as one batch. No thread of its own: it moves only when tick() is
// called, which SerialMotorBackend does at the end of every step.
//
// No lock: all calls come from the thread that drives the link. With a delay of 0,
// sendBytes calls back into onReceive before it returns.
#pragma once

#include "core/rig/MockArduinoFirmware.hpp"
#include "core/rig/SerialTransport.hpp"

#include <deque>
#include <memory>

namespace varn {

class MockArduinoTransport : public SerialTransport {
public:
    MockArduinoTransport(std::unique_ptr<MockArduinoFirmware> firmware, int roundTripDelayTicks);

    // Opens (when closed): forgets pending writes and delivers one status frame.
    void openPort() override;
    // Closes and forgets pending writes.
    void closePort() override;
    bool isOpen() const override { return isOpen_; }
    void sendBytes(ByteView bytes) override;

    // Delivers due writes to the firmware, advances it by dt, delivers its output.
    void tick(double dt);

    MockArduinoFirmware& firmware() { return *firmware_; }
    const MockArduinoFirmware& firmware() const { return *firmware_; }
    int roundTripDelayTicks() const { return roundTripDelayTicks_; }
    std::size_t pendingCount() const { return pending_.size(); }

private:
    struct PendingWrite {
        int ticks = 0;
        Bytes data;
    };

    void deliverOutput();

    std::unique_ptr<MockArduinoFirmware> firmware_;
    int roundTripDelayTicks_;
    bool isOpen_ = false;
    std::deque<PendingWrite> pending_;
    // Storage reused across ticks so that steady traffic does not allocate.
    std::vector<Bytes> spareBuffers_;
    std::vector<PendingWrite> due_;
    Bytes deliveryScratch_;
};

}  // namespace varn
